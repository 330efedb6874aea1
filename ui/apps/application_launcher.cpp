/*
 * Turns a launch request into a started process plus follow-up work on the Qt event loop.
 * launch_application chooses how arguments travel (a connection file for remote desktop under the
 * window manager, plain arguments otherwise), checks every length before writing anything,
 * prepares the file, a stored credential or a registry policy, then starts the process. A missing
 * non-remote-desktop program is answered later by offer_install through a zero-delay timer. Stored
 * credentials are counted in pending_cleanups_ and deleted by a timer or the destructor; the
 * window search polls on timers and reports through the window hook.
 */
#include "ui/apps/application_launcher.hpp"

#include "ui/apps/install_dialog.hpp"
#include "ui/apps/rdp_file.hpp"
#include "ui/frame/message_boxes.hpp"
#include "ui/frame/qt_text.hpp"

#include <QMessageBox>
#include <QTimer>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <ostream>

namespace tunvex {
namespace {

// The smallest window find_process_window accepts as the program's main window.
constexpr int min_window_width = 600;
constexpr int min_window_height = 300;

// WinSCP's machine-wide policy key, in the 32-bit view and in the native one.
const char* const winscp_policy_keys[] = {
    "HKLM\\SOFTWARE\\Wow6432Node\\Martin Prikryl\\WinSCP 2",
    "HKLM\\SOFTWARE\\Martin Prikryl\\WinSCP 2",
};

std::string lower(std::string text)
{
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    return text;
}

}  // namespace

// "C:\\Tools\\PuTTY.exe" gives "putty" and "/opt/a/tool.v2.bin" gives "tool"; without a separator
// the whole path is the name, and without a dot the whole name is kept.
std::string program_base_name(const std::string& path)
{
    auto slash = path.find_last_of("\\/");
    std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    return lower(name.substr(0, name.find('.')));
}

application_launcher::application_launcher(Platform& platform, Tunvex::ClientData& data, std::ostream& diagnostics,
                                           launcher_timings timings)
    : platform_(platform), data_(data), diagnostics_(diagnostics), timings_(timings)
{
}

application_launcher::~application_launcher()
{
    // A credential must not outlive the launch that stored it.
    for (; pending_cleanups_ > 0; --pending_cleanups_)
        delete_credential();
}

void application_launcher::launch_application(const std::string& path, const launch_arguments& given,
                                              const std::optional<launch_credentials>& credentials)
{
    // A client accepted by is_freerdp_client gets its password moved into program input, so the
    // change is made on a copy and the caller's arguments stay as given.
    launch_arguments parameters = given;
    if (is_freerdp_client(path))
        move_password_to_input(parameters);
    // Only the shown form of the arguments is logged.
    diagnostics_ << "exec:" << path << "==" << join_command_line(parameters.shown) << std::endl;

    const bool window_manager = data_.fwdata.enablewndman;
    const bool rdp = is_rdp_launch(path);
    // Embedded programs stay hidden until their host shows them; the
    // remote-desktop client is embedded without being hidden.
    const ShowState show = (!window_manager || rdp) ? ShowState::shown : ShowState::hidden;

    std::vector<std::string> command{path};
    bool store_credential = false;
    std::string rdp_text;
    // Under the window manager the width, height and server are read from the joined arguments
    // into connection-file text, and the process gets only the file argument; otherwise the
    // arguments pass through and a given credential is stored.
    if (rdp) {
        if (window_manager) {
            std::string text = join_command_line(parameters.args);
            rdp_text = rdp_file_text(rdp_marker_value(text, "/w:"), rdp_marker_value(text, "/h:"),
                                     rdp_marker_value(text, "/v:"));
            command.push_back(rdp_file_argument);
        } else {
            store_credential = credentials.has_value();
            command.insert(command.end(), parameters.args.begin(), parameters.args.end());
        }
    } else {
        // Returns before anything is prepared; the prompt runs from the event loop after
        // launch_application has returned.
        if (!platform_.file_exists(path)) {
            QTimer::singleShot(0, this, [this, path] { offer_install(path); });
            return;
        }
        command.insert(command.end(), parameters.args.begin(), parameters.args.end());
    }

    // All limits are checked before any file, credential or registry change, so a refused launch
    // leaves nothing behind.
    if (join_command_line(command).size() > max_command_line)
        return refuse("启动参数过长，应用未启动！！！");
    if (parameters.input.size() > Platform::max_program_input
        || (store_credential
            && (credentials->user.size() > max_credential_text || credentials->password.size() > max_credential_text)))
        return refuse("用户名或密码过长，应用未启动！！！");

    if (!rdp_text.empty())
        std::ofstream(rdp_file_path, std::ios::binary | std::ios::trunc) << rdp_text;
    if (store_credential)
        platform_.run_hidden({"cmdkey", "/add:127.0.0.1", "/user:" + credentials->user, "/pass:" + credentials->password});
    if (!rdp && lower(path).find("winscp.exe") != std::string::npos && !data_.windowinfo.regwinscpdisablestore)
        set_winscp_policy();

    // Programs that need input get it through the input variant; the rest start with the command
    // alone.
    ProcessId pid = parameters.input.empty() ? platform_.start_program(command, show)
                                             : platform_.start_program_with_input(command, show, parameters.input);
    if (pid != 0 && store_credential)
        schedule_credential_cleanup();
    // The search runs even when the start failed: it then finds nothing.
    if (window_manager)
        search_window(pid, timings_.window_search_retries, timings_.window_search_first);
}

void application_launcher::offer_install(const std::string& path)
{
    const std::string name = program_base_name(path);
    if (name == "putty" || name == "winscp") {
        // Offered only where this system has an installer for it.
        if (!find_system_installer(platform_, name)) {
            QMessageBox box(QMessageBox::Question, "应用未安装", to_qstring(cannot_install_text(name)), QMessageBox::Ok);
            box.exec();
            return;
        }
        const std::string text = "当前应用未安装，确认要下载并安装应用\"" + name + "\"？";
        // Without an install hook, agreeing does nothing.
        if (ask_yes_no(nullptr, "应用未安装", text) && install_)
            install_(name);
        return;
    }
    QMessageBox box(QMessageBox::Question, "未检测到应用", "未检测到应用，请选择应用程序路径！！！", QMessageBox::Ok);
    box.exec();
}

void application_launcher::refuse(const char* text)
{
    show_message(nullptr, text);
}

// Set first, so the commands run at most once even if they fail.
void application_launcher::set_winscp_policy()
{
    // Cleared again only by whoever owns the data; while set, later launches skip both registry
    // commands.
    data_.windowinfo.regwinscpdisablestore = true;
    for (const char* key : winscp_policy_keys)
        platform_.run_hidden({"reg", "add", key, "/v", "DisablePasswordStoring", "/t", "REG_DWORD", "/d", "1", "/f"});
}

void application_launcher::schedule_credential_cleanup()
{
    // Each stored credential is counted, so the destructor deletes the ones whose timers have not
    // fired yet; a timer finding the count at zero does nothing.
    ++pending_cleanups_;
    QTimer::singleShot(timings_.credential_cleanup, this, [this] {
        if (pending_cleanups_ == 0)
            return;
        --pending_cleanups_;
        delete_credential();
    });
}

void application_launcher::delete_credential()
{
    platform_.run_hidden({"cmdkey", "/delete", "127.0.0.1"});
}

// One try per timer tick, so the event loop keeps running while the program
// opens its window: a first try after the short delay, then up to
// window_search_retries more.
void application_launcher::search_window(ProcessId pid, int tries_left, std::chrono::milliseconds delay)
{
    QTimer::singleShot(delay, this, [this, pid, tries_left] {
        // The first try, with the full count left, clears the previous result, so
        // launched_window() reads 0 while a search runs. With the defaults the tries come at 100
        // ms and then every 200 ms: up to 31 tries, the last about 6100 ms after launch.
        if (tries_left == timings_.window_search_retries)
            launched_window_ = 0;
        // With pid 0 nothing is looked up, yet the tries still run down one per tick before the
        // hook gets 0.
        NativeWindow found = pid != 0 ? platform_.find_process_window(pid, min_window_width, min_window_height) : 0;
        // The search ends at the first window found or after the last try, which reports 0.
        if (found != 0 || tries_left == 0) {
            launched_window_ = found;
            if (window_found_)
                window_found_(found);
            return;
        }
        search_window(pid, tries_left - 1, timings_.window_search_interval);
    });
}

}  // namespace tunvex
