// The client's persistent records. Plain values; each serialize() visits the
// archived fields in their on-disk order under their lower-case names.
#pragma once

#include <boost/serialization/nvp.hpp>
#include <boost/serialization/string.hpp>
#include <boost/serialization/vector.hpp>

#include <cstdint>
#include <string>
#include <vector>

namespace Tunvex {

// What the user chose for one remote service, keyed by (deviceid, port, hostip).
struct ServiceLoginInfo {
    // Together with port and hostip, this forms the key find_login_info matches on.
    std::string deviceid;
    std::int32_t port = 0;
    std::string user;
    std::string pswd;
    bool savepswd = false;
    bool autologin = false;
    std::int32_t lastmapport = 0;
    bool saveaccesspswd = false;
    // serialize never visits this field, so it is empty after a load.
    std::string accesspswd;  // kept in memory only
    std::string hostip;
    std::int32_t destmapport = 0;
    bool enablemapport = false;
    bool enablenetaccess = false;
    // A nonzero value overrides port when service_lookup searches for the record's ServiceType.
    std::int32_t customservice = 0;  // 0: by port, 65535: unknown, else a ServiceType key

    // The defaulted comparison covers every member, accesspswd included, so a record reloaded from
    // disk can differ from the in-memory one it was saved from.
    bool operator==(const ServiceLoginInfo&) const = default;

    // Reading expects the elements in exactly this sequence under exactly these names, so
    // reordering, renaming or inserting a line changes the file format. This holds for every
    // serialize in this header.
    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("deviceid", deviceid);
        ar& make_nvp("port", port);
        ar& make_nvp("user", user);
        ar& make_nvp("pswd", pswd);
        ar& make_nvp("savepswd", savepswd);
        ar& make_nvp("autologin", autologin);
        ar& make_nvp("lastmapport", lastmapport);
        ar& make_nvp("saveaccesspswd", saveaccesspswd);
        ar& make_nvp("hostip", hostip);
        ar& make_nvp("destmapport", destmapport);
        ar& make_nvp("enablemapport", enablemapport);
        ar& make_nvp("enablenetaccess", enablenetaccess);
        ar& make_nvp("customservice", customservice);
    }
};

// One program that opens a service type.
struct ServiceExec {
    std::string name;
    std::string execpath;
    std::string para;  // may hold %user, %pswd and %port
    std::int32_t image = 0;
    // Here savepswd is not the login record's flag of the same name.
    bool savepswd = false;  // needs the login dialog first
    bool def = false;

    bool operator==(const ServiceExec&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("name", name);
        ar& make_nvp("execpath", execpath);
        ar& make_nvp("para", para);
        // The on-disk order puts savepswd before image, unlike the declaration order; this
        // function, not the declarations, fixes the format.
        ar& make_nvp("savepswd", savepswd);
        ar& make_nvp("image", image);
        ar& make_nvp("def", def);
    }
};

// A kind of service the client knows, with the programs that open it.
struct ServiceType {
    // A type with customservice 0 is found by this port; service_type_key returns it as the key in
    // that case.
    std::int32_t defport = 0;
    std::string name;
    // When nonzero, this is the key that ServiceLoginInfo::customservice stores and
    // service_type_index matches, whatever defport is.
    std::int32_t customservice = 0;
    // Serialized as a nested sequence, so the file holds a count followed by one item per program.
    std::vector<ServiceExec> execinfo;

    bool operator==(const ServiceType&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("defport", defport);
        ar& make_nvp("name", name);
        ar& make_nvp("customservice", customservice);
        ar& make_nvp("execinfo", execinfo);
    }
};

// An organization.
struct GroupInfo {
    // Each GroupInfo is one root element, ownergroup or joingroup, in ClientData.
    std::string id;
    std::string name;
    std::string desc;
    bool usepswd = false;
    std::string pswd;
    std::int32_t maxmember = 0;
    // Not in serialize, so a load leaves it empty.
    std::string adminpswd;  // kept in memory only

    bool operator==(const GroupInfo&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("id", id);
        ar& make_nvp("name", name);
        ar& make_nvp("desc", desc);
        ar& make_nvp("usepswd", usepswd);
        ar& make_nvp("pswd", pswd);
        ar& make_nvp("maxmember", maxmember);
    }
};

// A device the user added with the add device dialog.
struct Access_Device_Info {
    std::string deviceid;
    // Access_Device_Info entries are stored in ClientData::access_devicelist.
    std::int32_t status = 0;

    bool operator==(const Access_Device_Info&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("deviceid", deviceid);
        ar& make_nvp("status", status);
    }
};

// A device that accessed a service of this device.
struct AllowAccess {
    std::string deviceid;
    std::string devicename;
    std::string deviceip;
    std::int32_t iptype = 0;
    // update_allow_access stores only 0, 1 or 2 here.
    std::int32_t status = 0;
    std::int32_t port = 0;
    // Set once, from update_allow_access's now argument, when the entry is first added; later
    // accesses leave it unchanged.
    std::int32_t addtime = 0;

    bool operator==(const AllowAccess&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("deviceid", deviceid);
        ar& make_nvp("devicename", devicename);
        ar& make_nvp("deviceip", deviceip);
        ar& make_nvp("iptype", iptype);
        ar& make_nvp("status", status);
        ar& make_nvp("port", port);
        ar& make_nvp("addtime", addtime);
    }
};

// Written as the root element windowinfo; the nested MainWindow becomes its own child element,
// mainwindow.
struct WindowInfo {
    struct MainWindow {
        std::int32_t xpos = 0;
        std::int32_t ypos = 0;
        std::int32_t w = 0;
        std::int32_t h = 0;
        // A plain flag saved with the window geometry.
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
    // A single flag saved next to the main window's geometry.
    bool regwinscpdisablestore = false;

    bool operator==(const WindowInfo&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        ar& make_nvp("mainwindow", mainwindow);
        ar& make_nvp("regwinscpdisablestore", regwinscpdisablestore);
    }
};

}  // namespace Tunvex

namespace tunvexservice {

// access_type in PortShareInfo holds one of these values as a plain int32, so any other number can
// also be stored and read back.
enum AccessType : std::int32_t { access_public = 1, access_password = 2, access_device_list = 3 };

// One shared port of this device.
struct PortShareInfo {
    std::int32_t port = 0;
    std::int32_t access_type = 0;  // AccessType; other values mean nobody
    bool disabled = false;
    std::string access_password;
    std::string access_id;  // device IDs separated by ","
    std::int32_t nettype = 0;  // 0: this machine, else another host of the network
    std::string hostname;
    std::string hostip;
    std::int32_t servicetype = 0;

    bool operator==(const PortShareInfo&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        // A PortShareInfo list is saved as the portlist element of ForwardInfo.
        ar& make_nvp("port", port);
        ar& make_nvp("access_type", access_type);
        ar& make_nvp("disabled", disabled);
        ar& make_nvp("access_password", access_password);
        ar& make_nvp("access_id", access_id);
        ar& make_nvp("nettype", nettype);
        ar& make_nvp("hostname", hostname);
        ar& make_nvp("hostip", hostip);
        ar& make_nvp("servicetype", servicetype);
    }
};

// Engine settings, this device's identity and the file share settings.
struct ForwardInfo {
    // These initializers match the values apply_first_run_defaults sets for the file share fields;
    // hostip, hostport and the map range stay empty or 0 until the first-run settings or a load
    // fill them.
    bool installservice = false;
    bool enableaddwebdav = true;
    std::int32_t maxallowwebdavwrite = 500;
    bool enablewebdavwrite = true;
    bool enablewebdavdel = true;
    std::int32_t webdavport = 8600;
    bool enablewebdav = false;
    std::string webdavfolder;
    bool enablewndman = false;
    bool enableforward = false;
    std::string deviceid;
    std::string devicename;
    std::string groupid;
    // apply_first_run_defaults picks this start and sets the end 100 above it.
    std::int32_t mapstartport = 0;
    std::int32_t mapendport = 0;
    std::string hostip;
    std::int32_t hostport = 0;
    std::int32_t listenport = 0;  // runtime only: non-zero makes the engine listen
    // A first run sets this to 5, the same as the initializer.
    std::int32_t pinginter = 5;
    std::vector<PortShareInfo> portlist;
    bool pubflag = false;
    std::int32_t uploadrate = 0;    // tenths of a Mbit/s, 0: none
    std::int32_t downloadrate = 0;  // tenths of a Mbit/s, 0: none
    std::int32_t accesstype = 0;

    bool operator==(const ForwardInfo&) const = default;

    template <class Archive>
    void serialize(Archive& ar, unsigned /*version*/)
    {
        using boost::serialization::make_nvp;
        // The on-disk order is unrelated to the declaration order, with enableforward first and
        // installservice last. listenport is not visited, so a load never changes it and a save
        // never writes it.
        ar& make_nvp("enableforward", enableforward);
        ar& make_nvp("deviceid", deviceid);
        ar& make_nvp("portlist", portlist);
        ar& make_nvp("pubflag", pubflag);
        ar& make_nvp("hostip", hostip);
        ar& make_nvp("hostport", hostport);
        ar& make_nvp("groupid", groupid);
        ar& make_nvp("mapstartport", mapstartport);
        ar& make_nvp("mapendport", mapendport);
        ar& make_nvp("devicename", devicename);
        ar& make_nvp("accesstype", accesstype);
        ar& make_nvp("uploadrate", uploadrate);
        ar& make_nvp("downloadrate", downloadrate);
        ar& make_nvp("pinginter", pinginter);
        ar& make_nvp("enablewndman", enablewndman);
        ar& make_nvp("enablewebdav", enablewebdav);
        ar& make_nvp("webdavfolder", webdavfolder);
        ar& make_nvp("webdavport", webdavport);
        ar& make_nvp("maxallowwebdavwrite", maxallowwebdavwrite);
        ar& make_nvp("enablewebdavwrite", enablewebdavwrite);
        ar& make_nvp("enablewebdavdel", enablewebdavdel);
        ar& make_nvp("enableaddwebdav", enableaddwebdav);
        ar& make_nvp("installservice", installservice);
    }
};

}  // namespace tunvexservice
