/*
 * Loads and saves the client data set as Boost XML archives in one folder. Loading prefers
 * archive.xml; without it, only servicetypelist is read from template.xml and the first-run
 * settings are applied. Both paths first cut implausible counts and list the root element names,
 * so reading stops at the first unexpected or damaged element instead of failing the whole load.
 * visit_root serves both reading and writing, which keeps the names and order of elements on disk
 * the same both ways. Saving builds the whole text in memory before replace_text_file touches any
 * file.
 */
#include "model/client_archive.hpp"

#include "model/archive_scan.hpp"
#include "model/xml_archive_read.hpp"
#include "model/device_id.hpp"

#include <boost/archive/archive_exception.hpp>
#include <boost/archive/xml_iarchive.hpp>
#include <boost/archive/xml_oarchive.hpp>

#include <chrono>
#include <exception>
#include <functional>
#include <iostream>
#include <sstream>

namespace tunvex {

namespace {

constexpr const char* archive_name = "archive.xml";
constexpr const char* archive_tmp_name = "archive_tmp.xml";
constexpr const char* template_name = "template.xml";

// Visits the eight root elements in file order.
template <class Archive, class Data>
void visit_root(Archive& ar, Data& data, const std::function<bool(const char*)>& before_each)
{
    using boost::serialization::make_nvp;
    // Returning false ends the && chain in the caller: once before_each refuses a name, no later
    // element is visited.
    const auto visit = [&](const char* name, auto& value) {
        if (!before_each(name))
            return false;
        ar& make_nvp(name, value);
        return true;
    };
    visit("servicelogininfolist", data.servicelogininfolist) && visit("fwdata", data.fwdata)
        && visit("servicetypelist", data.servicetypelist) && visit("ownergroup", data.ownergroup)
        && visit("joingroup", data.joingroup) && visit("access_devicelist", data.access_devicelist)
        && visit("allow_access_devicelist", data.allow_access_devicelist)
        && visit("windowinfo", data.windowinfo);
}

// Reads as many root elements as the text holds intact, each straight into
// data, and stops silently at the first missing, misnamed or damaged one.
void load_archive_text(Tunvex::ClientData& data, std::string text)
{
    // The cut must come first so that the name list describes the same text the archive reads.
    cut_at_implausible_count(text);
    const auto names = root_element_names(text);
    std::size_t index = 0;
    try {
        read_xml_archive(text, [&](boost::archive::xml_iarchive& ar) {
            visit_root(ar, data, [&](const char* name) {
                // index moves on once per element checked, pairing names with the file in order. A
                // root child that is missing or out of place stops the reading there, and it and
                // every later field keep their current values.
                return index < names.size() && names[index++] == name;
            });
        });
    } catch (const std::exception&) {
        // Everything read so far stays; the rest keeps its defaults.
    }
}

// Reads the service types of the template; false if it is damaged.
bool load_template_text(Tunvex::ClientData& data, std::string text)
{
    cut_at_implausible_count(text);
    const auto names = root_element_names(text);
    // The template must begin with servicetypelist; anything else is treated as damaged without
    // starting the archive reader.
    if (names.empty() || names.front() != "servicetypelist")
        return false;
    try {
        read_xml_archive(text, [&](boost::archive::xml_iarchive& ar) {
            ar >> boost::serialization::make_nvp("servicetypelist", data.servicetypelist);
        });
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void apply_first_run_defaults(tunvexservice::ForwardInfo& fw)
{
    using namespace std::chrono;
    const auto ms = duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
    fw.hostip = default_relay_host();
    fw.hostport = 8109;
    fw.enablewndman = false;
    // Example: if the clock's milliseconds end in 4321, the range is 54321 to 54421; the start
    // always lies in 50000..59999.
    fw.mapstartport = 50000 + static_cast<std::int32_t>(ms % 10000);
    fw.mapendport = fw.mapstartport + 100;
    fw.pinginter = 5;
    fw.webdavport = 8600;
    fw.maxallowwebdavwrite = 500;
    fw.enablewebdavwrite = true;
    fw.enablewebdavdel = true;
    fw.enableaddwebdav = true;
}

}  // namespace

std::string default_relay_host()
{
    return TUNVEX_DEFAULT_RELAY_HOST;
}

void load_client_archive(Tunvex::ClientData& data, const std::filesystem::path& folder)
{
    if (auto text = read_text_file(folder / archive_name)) {
        load_archive_text(data, std::move(*text));
    } else if (auto tmpl = read_text_file(folder / template_name)) {
        if (!load_template_text(data, std::move(*tmpl)))
            std::cout << "template error:" << std::endl;
        // The first-run settings are applied even when the template failed to load.
        apply_first_run_defaults(data.fwdata);
    }
    // This runs on every path, including when neither file could be opened, so a device ID always
    // exists after loading.
    if (data.fwdata.deviceid.empty())
        data.fwdata.deviceid = generate_device_id();
}

std::string client_archive_text(const Tunvex::ClientData& data)
{
    std::ostringstream out;
    {
        // The archive must be destroyed before out.str() is read, because the closing tag is
        // written only then.
        boost::archive::xml_oarchive ar(out);
        visit_root(ar, data, [](const char*) { return true; });
    }  // the archive writes its closing tag here
    return out.str();
}

std::string service_template_text(const std::vector<Tunvex::ServiceType>& types)
{
    std::ostringstream out;
    {
        boost::archive::xml_oarchive ar(out);
        ar << boost::serialization::make_nvp("servicetypelist", types);
    }
    return out.str();
}

SaveResult save_client_archive(const Tunvex::ClientData& data, const std::filesystem::path& folder)
{
    std::string text;
    try {
        text = client_archive_text(data);
    } catch (const std::exception& e) {
        // Serialization errors become a user-readable message: a fixed prefix followed by the
        // exception's text.
        return {false, std::string("保存设置失败：") + e.what()};
    }
    return replace_text_file(folder / archive_name, folder / archive_tmp_name, text);
}

}  // namespace tunvex
