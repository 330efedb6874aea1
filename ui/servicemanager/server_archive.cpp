/*
 * Loads and saves the engine's forward record as a Boost XML archive in server.xml. Loading runs
 * the text through cut_at_implausible_count and reads it only under an "fwdata" root. A throw
 * partway through keeps the fields already filled. An empty device ID then gets a new one. Saving
 * builds the whole text first, so a serialisation error returns a failure before any file is
 * touched, and then replaces the file through server_tmp.xml.
 */
#include "ui/servicemanager/server_archive.hpp"

#include "model/archive_scan.hpp"
#include "model/device_id.hpp"
#include "model/xml_archive_read.hpp"

#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include <exception>
#include <sstream>

namespace tunvex::servicemanager {

tunvexservice::ForwardInfo load_server_archive(const std::filesystem::path& folder)
{
    // Empty host and port 0 are the engine's local relay, 127.0.0.1:8109.
    tunvexservice::ForwardInfo record;
    if (auto text = read_text_file(folder / "server.xml")) {
        cut_at_implausible_count(*text);
        const auto names = root_element_names(*text);
        try {
            // Any other root leaves the record's defaults.
            if (!names.empty() && names.front() == "fwdata")
                read_xml_archive(*text, [&](boost::archive::xml_iarchive& ar) {
                    ar >> boost::serialization::make_nvp("fwdata", record);
                });
        } catch (const std::exception&) {
            // What was read before the damage stays.
        }
    }
    // This also runs after a missing file or a failed read, so every loaded record has a device
    // ID.
    if (record.deviceid.empty())
        record.deviceid = generate_device_id();
    return record;
}

std::string server_archive_text(const tunvexservice::ForwardInfo& record)
{
    std::ostringstream out;
    {
        boost::archive::xml_oarchive ar(out);
        ar << boost::serialization::make_nvp("fwdata", record);
    }  // the archive writes its closing tag here
    return out.str();
}

SaveResult save_server_archive(const tunvexservice::ForwardInfo& record, const std::filesystem::path& folder)
{
    std::string text;
    try {
        text = server_archive_text(record);
    } catch (const std::exception& e) {
        // The exception's text becomes the SaveResult message, and server.xml is left as it was.
        return {false, e.what()};
    }
    return replace_text_file(folder / "server.xml", folder / "server_tmp.xml", text);
}

}  // namespace tunvex::servicemanager
