// The portal service's data: users, the menu, saved logins and the icon
// files, kept in one JSON file that every change replaces atomically.
#pragma once

#include <boost/json.hpp>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace tunvex::portal_service {

class portal_store {
public:
    // Reads the data file; throws std::runtime_error with a readable text
    // when it is missing or not the expected JSON.
    explicit portal_store(std::filesystem::path file);

    bool check_user(const std::string& name, const std::string& password) const;
    // The menu as the client receives it: a text holding a JSON array (or,
    // for tests, whatever text the file's "menu" string holds).
    std::string menu_text() const;
    const boost::json::array& logins() const { return logins_; }
    // Appends a login and rewrites the file; false when the file could not
    // be written (the login is then not kept).
    bool add_login(std::int64_t menuid, const std::string& user, const std::string& pswd);
    // The file serving an icon path, if the data file names one.
    std::optional<std::filesystem::path> icon_file(const std::string& path) const;
    // A status the sign-in answers with instead of 200, for tests of the client.
    int login_status() const { return login_status_; }

private:
    std::filesystem::path file_;
    boost::json::object data_;
    boost::json::array logins_;
    int login_status_ = 200;
};

}  // namespace tunvex::portal_service
