/*
 * Reads and writes pm.xml as a Boost XML archive holding the window record and then the login
 * record. Loading accepts a missing or damaged file and returns whatever it read up to that point.
 * Each record is read only when the file's root elements name it in that order. Saving builds the
 * whole text first, then passes it to replace_text_file together with a temporary path.
 */
#include "ui/portal/pm_archive.hpp"

#include "model/archive_scan.hpp"
#include "model/xml_archive_read.hpp"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include <exception>
#include <sstream>

namespace tunvex::portal {

PmUI::PmData load_pm_archive(const std::filesystem::path& folder)
{
    PmUI::PmData data;
    auto text = read_text_file(folder / "pm.xml");
    if (!text)
        return data;
    cut_at_implausible_count(*text);
    const auto names = root_element_names(*text);
    try {
        read_xml_archive(*text, [&](boost::archive::xml_iarchive& ar) {
            using boost::serialization::make_nvp;
            // Checking the names before each read means the archive is never asked for an element
            // the file lacks; a file whose first element is logininfo loads neither record.
            if (names.size() < 1 || names[0] != "windowinfo")
                return;
            ar >> make_nvp("windowinfo", data.windowinfo);
            if (names.size() < 2 || names[1] != "logininfo")
                return;
            ar >> make_nvp("logininfo", data.logininfo);
        });
    } catch (const std::exception&) {
        // What was read before the damage stays.
    }
    return data;
}

std::string pm_archive_text(const PmUI::PmData& data)
{
    std::ostringstream out;
    {
        boost::archive::xml_oarchive ar(out);
        ar << boost::serialization::make_nvp("windowinfo", data.windowinfo);
        ar << boost::serialization::make_nvp("logininfo", data.logininfo);
    }  // the archive writes its closing tag here
    return out.str();
}

SaveResult save_pm_archive(const PmUI::PmData& data, const std::filesystem::path& folder)
{
    std::string text;
    try {
        text = pm_archive_text(data);
    } catch (const std::exception& e) {
        return {false, e.what()};
    }
    return replace_text_file(folder / "pm.xml", folder / "pm_tmp.xml", text);
}

}  // namespace tunvex::portal
