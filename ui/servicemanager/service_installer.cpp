/*
 * Turns the unit template from the service folder into a unit file, writes it into the scope's
 * unit folder, then chains systemctl daemon-reload and enable --now; uninstalling chains disable
 * --now, removal of the file and daemon-reload. Each systemctl step is asynchronous: systemctl()
 * hands the command line to the platform and calls its continuation with ok once the tool exits
 * with 0, or at once with false when the tool cannot be started. Starting the server goes through
 * systemctl when systemd runs and the unit file exists, else runs tunvexserver directly with
 * relay.db from the service folder.
 */
#include "ui/servicemanager/service_installer.hpp"

#include "model/archive_file.hpp"

#include <cstdlib>
#include <fstream>
#include <memory>

#include <unistd.h>

namespace tunvex::servicemanager {

namespace {

// Largest unit template accepted: 16 * 1024 = 16384 bytes.
constexpr std::size_t max_template_size = 16 * 1024;

std::optional<std::string> read_small_file(const std::filesystem::path& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    // One byte more than the cap is read so that an oversized file can be told apart: a file of
    // 16385 bytes or more fills the buffer, gcount is 16385 and it is refused; a 300-byte file
    // gives gcount 300 and the string shrinks to it.
    std::string bytes(max_template_size + 1, '\0');
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    if (bytes.size() > max_template_size)
        return std::nullopt;
    return bytes;
}

std::filesystem::path user_unit_folder()
{
    // XDG_CONFIG_HOME counts only when it is an absolute path; an unset, empty or relative value
    // falls back to HOME's .config folder.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/')
        return std::filesystem::path(config) / "systemd/user";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home ? home : "") / ".config/systemd/user";
}

// Runs one systemctl command; ok when it exits with 0. The continuations
// capture what they need by value: they may run after the installer is gone.
void systemctl(Platform& platform, ServiceScope scope, std::vector<std::string> words,
               std::function<void(bool ok)> then)
{
    // The continuation is shared so the lambda handed to run_tool can hold it while the failure
    // path below can still call it; moving it into the lambda would leave nothing to call when
    // run_tool returns false.
    auto shared_then = std::make_shared<std::function<void(bool)>>(std::move(then));
    if (!platform.run_tool(systemctl_command(scope, std::move(words)),
                           [shared_then](int status) { (*shared_then)(status == 0); }))
        (*shared_then)(false);
}

}  // namespace

ServicePlaces default_service_places(const std::filesystem::path& executable_folder)
{
    ServicePlaces places;
    std::error_code ec;
    // The error_code overload makes an unreadable path count as "no service folder" instead of
    // throwing.
    places.service_folder = std::filesystem::is_directory(executable_folder / "service", ec)
                                ? executable_folder / "service"
                                : executable_folder;
    // The effective user id decides the scope: root registers a system unit under
    // /etc/systemd/system, anyone else a user unit.
    if (::geteuid() == 0) {
        places.scope = ServiceScope::system;
        places.unit_folder = "/etc/systemd/system";
    } else {
        places.scope = ServiceScope::user;
        places.unit_folder = user_unit_folder();
    }
    return places;
}

ServiceInstaller::ServiceInstaller(Platform& platform, ServicePlaces places)
    : platform_(platform), places_(std::move(places))
{
}

bool ServiceInstaller::systemd_running() const
{
    std::error_code ec;
    // A failed check (error set) reads as "systemd not running".
    return std::filesystem::is_directory(places_.systemd_marker, ec);
}

std::filesystem::path ServiceInstaller::unit_path() const { return places_.unit_folder / std::string(unit_name); }


void ServiceInstaller::install_service(ServiceDone done)
{
    // Early failures call done on the caller's thread before any systemctl command is started.
    if (!systemd_running())
        return done({false, "systemd未运行(例如在容器中)，无法注册服务；\"启动服务\"仍可直接运行服务器."});
    const auto template_path = places_.service_folder / std::string(unit_template_name);
    const auto unit_template = read_small_file(template_path);
    if (!unit_template)
        return done({false, "无法读取服务模板 " + template_path.string()});
    // The folder is made absolute because the unit file is read by systemd, whose working
    // directory is not this process's.
    const auto text = unit_text(*unit_template, std::filesystem::absolute(places_.service_folder).string(),
                                places_.scope);
    if (!text)
        return done({false, "服务目录的路径含有控制字符，无法注册服务."});
    std::error_code ec;
    // Its error is not checked here; the write below is the step whose failure is reported.
    std::filesystem::create_directories(places_.unit_folder, ec);
    const auto target = unit_path();
    auto tmp = target;
    tmp += ".tmp";
    // The file is written through a sibling path, the unit's name plus ".tmp", and then takes the
    // unit's place.
    if (auto saved = replace_file_bytes(target, tmp, *text); !saved.ok)
        return done({false, saved.message});
    // World-readable, owner-writable; a failure to set this is ignored.
    std::filesystem::permissions(target, std::filesystem::perms(0644), ec);

    auto& platform = platform_;
    const auto scope = places_.scope;
    // The reload must finish before enable so systemd knows the new file; enable therefore runs
    // only inside the reload's continuation, and done reports whichever step failed first.
    systemctl(platform, scope, {"daemon-reload"}, [&platform, scope, done](bool reloaded) {
        if (!reloaded)
            return done({false, "systemctl daemon-reload 失败，服务未注册."});
        systemctl(platform, scope, {"enable", "--now", std::string(unit_name)}, [done](bool enabled) {
            if (!enabled)
                return done({false, "systemctl enable 失败，服务未注册."});
            done({true, {}});
        });
    });
}

void ServiceInstaller::uninstall_service(ServiceDone done)
{
    if (!systemd_running())
        return done({false, "systemd未运行(例如在容器中)，无法取消注册服务."});
    auto& platform = platform_;
    const auto scope = places_.scope;
    // The unit path is computed now and captured by value, since the continuation may run after
    // the installer is gone.
    systemctl(platform, scope, {"disable", "--now", std::string(unit_name)},
              [&platform, scope, unit = unit_path(), done](bool disabled) {
                  if (!disabled)
                      return done({false, "systemctl disable 失败，服务仍已注册."});
                  std::error_code ec;
                  // Once disable has succeeded, a failed removal or a failed reload still reports
                  // success.
                  std::filesystem::remove(unit, ec);
                  systemctl(platform, scope, {"daemon-reload"}, [done](bool) { done({true, {}}); });
              });
}

void ServiceInstaller::start_server(ServiceDone done)
{
    std::error_code ec;
    // systemctl is used only when the unit file exists; otherwise the program runs directly even
    // under systemd.
    if (systemd_running() && std::filesystem::exists(unit_path(), ec)) {
        systemctl(platform_, places_.scope, {"start", std::string(unit_name)}, [done](bool started) {
            if (!started)
                return done({false, "systemctl start 失败，服务器未启动."});
            done({true, {}});
        });
        return;
    }
    const auto folder = std::filesystem::absolute(places_.service_folder);
    const auto program = folder / "tunvexserver";
    // A return of 0 from start_program counts as failure; otherwise success is reported without
    // waiting to see whether the server stays up.
    if (platform_.start_program({program.string(), "--db", (folder / "relay.db").string()}, ShowState::hidden) == 0)
        return done({false, "无法启动 " + program.string()});
    done({true, {}});
}

}  // namespace tunvex::servicemanager
