/*
 * Loads one JSON object from a file at construction and answers user checks, the menu text and
 * icon lookups from that in-memory copy; disk is read only once. add_login builds changed copies
 * of data_ and logins_, writes a complete new file through replace_file, and adopts the copies
 * only after the rename succeeded. A failed write therefore leaves both the file and the object as
 * they were. logins_ mirrors the "logins" array of data_ and is kept in step with it by that same
 * swap.
 */
#include "tools/portal/portal_store.hpp"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace tunvex::portal_service {
namespace json = boost::json;
namespace {

// The whole file is read as bytes and parsed at once; an empty file, broken JSON or a top-level
// array all throw, so a store never starts from partial data.
json::object read_data(const std::filesystem::path& file)
{
    std::ifstream in(file, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot open " + file.string());
    std::stringstream text;
    text << in.rdbuf();
    json::error_code ec;
    auto value = json::parse(text.str(), ec);
    if (ec || !value.is_object())
        throw std::runtime_error(file.string() + " is not a JSON object");
    return std::move(value.as_object());
}

// Writes tmp, flushes it to the disk and renames it over file.
bool replace_file(const std::filesystem::path& file, const std::string& text)
{
    // The temporary file sits beside the target so the rename stays in one directory; a leftover
    // one from an earlier failure is truncated and reused, and a new one gets mode 0600.
    const auto tmp = file.string() + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    std::size_t done = 0;
    // write may accept fewer bytes than asked, so the loop continues from where it stopped; an
    // error or a zero-byte write drops the temporary file.
    while (done < text.size()) {
        const auto n = ::write(fd, text.data() + done, text.size() - done);
        if (n <= 0) {
            ::close(fd);
            std::remove(tmp.c_str());
            return false;
        }
        done += static_cast<std::size_t>(n);
    }
    // The file is closed whether or not fsync worked, but the rename happens only after the data
    // reached the disk, so the target holds either the old or the new text.
    const bool synced = ::fsync(fd) == 0;
    ::close(fd);
    if (!synced || std::rename(tmp.c_str(), file.c_str()) != 0) {
        std::remove(tmp.c_str());
        return false;
    }
    return true;
}

}  // namespace

portal_store::portal_store(std::filesystem::path file) : file_(std::move(file)), data_(read_data(file_))
{
    // A missing or non-array "logins" leaves logins_ empty; the next add_login then creates the
    // key.
    if (auto* logins = data_.if_contains("logins"); logins && logins->is_array())
        logins_ = logins->as_array();
    // Any value that is not an int64 keeps the default of 200.
    if (auto* status = data_.if_contains("login_status"); status && status->is_int64())
        login_status_ = static_cast<int>(status->as_int64());
}

bool portal_store::check_user(const std::string& name, const std::string& password) const
{
    const auto* users = data_.if_contains("users");
    if (!users || !users->is_array())
        return false;
    // Entries that are not objects or lack string "username" and "password" are skipped; the first
    // exact match answers true.
    for (const auto& user : users->as_array()) {
        const auto* object = user.if_object();
        if (!object)
            continue;
        const auto* n = object->if_contains("username");
        const auto* p = object->if_contains("password");
        if (n && p && n->is_string() && p->is_string() && n->as_string() == name && p->as_string() == password)
            return true;
    }
    return false;
}

std::string portal_store::menu_text() const
{
    const auto* menu = data_.if_contains("menu");
    if (!menu)
        return "[]";
    // A string is handed out as it stands, unparsed; any other value is serialized, so an array
    // [1,2] becomes the text "[1,2]".
    if (menu->is_string())
        return std::string(menu->as_string());
    return json::serialize(*menu);
}

bool portal_store::add_login(std::int64_t menuid, const std::string& user, const std::string& pswd)
{
    // The new id is one above the largest int64 "id"; entries without one count for nothing. Ids 3
    // and 7 give 8, an empty list gives 1.
    std::int64_t id = 0;
    for (const auto& login : logins_)
        if (const auto* o = login.if_object())
            if (const auto* v = o->if_contains("id"); v && v->is_int64())
                id = std::max(id, v->as_int64());
    auto data = data_;
    auto logins = logins_;
    logins.push_back(json::object{{"id", id + 1}, {"menuid", menuid}, {"user", user}, {"pswd", pswd}});
    data["logins"] = logins;
    if (!replace_file(file_, json::serialize(data) + "\n"))
        return false;
    data_ = std::move(data);
    logins_ = std::move(logins);
    return true;
}

std::optional<std::filesystem::path> portal_store::icon_file(const std::string& path) const
{
    const auto* icons = data_.if_contains("icons");
    if (!icons || !icons->is_object())
        return std::nullopt;
    const auto* file = icons->as_object().if_contains(path);
    if (!file || !file->is_string())
        return std::nullopt;
    // Resolved against the data file's folder; an absolute value replaces that folder, as
    // std::filesystem's operator/ does.
    return file_.parent_path() / std::string(file->as_string());
}

}  // namespace tunvex::portal_service
