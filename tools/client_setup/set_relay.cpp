// Points the client whose data files are in the current folder at a relay:
// loads archive.xml (or, on a first run, template.xml with the first-run
// defaults), sets the relay host and port, and saves archive.xml.
// Run it while that client is closed: the client writes archive.xml at exit.
// Usage: tunvex_set_relay HOST PORT
#include "model/client_archive.hpp"

#include <charconv>
#include <cstring>
#include <iostream>
#include <string>

int main(int argc, char** argv)
{
    int port = 0;
    if (argc != 3 || std::strlen(argv[1]) == 0 ||
        std::from_chars(argv[2], argv[2] + std::strlen(argv[2]), port).ec != std::errc() || port < 1 || port > 65535) {
        std::cerr << "usage: tunvex_set_relay HOST PORT   (in the client's folder)\n";
        return 2;
    }
    Tunvex::ClientData data;
    tunvex::load_client_archive(data, ".");
    data.fwdata.hostip = argv[1];
    data.fwdata.hostport = port;
    const tunvex::SaveResult saved = tunvex::save_client_archive(data, ".");
    if (!saved.ok) {
        std::cerr << "tunvex_set_relay: " << saved.message << "\n";
        return 1;
    }
    std::cout << "archive.xml: relay " << data.fwdata.hostip << ":" << port << ", device ID " << data.fwdata.deviceid
              << "\n";
    return 0;
}
