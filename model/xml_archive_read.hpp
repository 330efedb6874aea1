// Reading a Boost XML archive from text without Boost's closing check.
#pragma once

#include <boost/archive/xml_iarchive.hpp>

#include <sstream>
#include <string>

namespace tunvex {

namespace detail {
struct ArchiveReadDone {};
}  // namespace detail

// Runs read(archive) over text. Boost checks an archive's closing tag in the
// archive's destructor and throws from there when the text after the last
// element read is damaged, which ends the process (a destructor cannot
// throw). Leaving the archive's scope by an exception makes the destructor
// skip that check; what was read stays read. Boost's other exceptions (a bad
// header, a damaged element) reach the caller.
template <class Read>
void read_xml_archive(const std::string& text, Read read)
{
    try {
        std::istringstream in(text);
        boost::archive::xml_iarchive archive(in);
        read(archive);
        throw detail::ArchiveReadDone{};
    } catch (const detail::ArchiveReadDone&) {
    }
}

}  // namespace tunvex
