// The portal window's persistent records, kept in pm.xml: the same shape as
// the client's window record, but types of their own.
#pragma once

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <cstdint>
#include <string>

namespace PmUI {

struct WindowInfo {
    struct MainWindow {
        std::int32_t xpos = 0;
        std::int32_t ypos = 0;
        std::int32_t w = 0;  // carried over, unused
        std::int32_t h = 0;  // carried over, unused
        bool inithide = false;

        bool operator==(const MainWindow&) const = default;

        template <class Archive>
        void serialize(Archive& ar, unsigned /*version*/)
        {
            using boost::serialization::make_nvp;
            ar& make_nvp("xpos", xpos);
            ar& make_nvp("ypos", ypos);
            ar& make_nvp("w", w);
            ar& make_nvp("h", h);
            ar& make_nvp("inithide", inithide);
        }
    };

    MainWindow mainwindow;
    bool regwinscpdisablestore = false;  // carried over, unused here

    bool operator==(const WindowInfo&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("mainwindow", mainwindow);
        ar& make_nvp("regwinscpdisablestore", regwinscpdisablestore);
    }
};

// The menu text last received, so that the tree shows before the service answers.
struct LoginInfo {
    std::string menu;

    bool operator==(const LoginInfo&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        ar& boost::serialization::make_nvp("menu", menu);
    }
};

// What pm.xml holds.
struct PmData {
    WindowInfo windowinfo;
    LoginInfo logininfo;
};

}  // namespace PmUI
