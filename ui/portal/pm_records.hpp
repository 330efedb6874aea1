// The portal window's persistent records, kept in pm.xml.
#pragma once

#include "model/records.hpp"

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>

#include <cstdint>
#include <string>

namespace PmUI {

// The window record is the client's own: same elements, same archive form.
using WindowInfo = Tunvex::WindowInfo;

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
