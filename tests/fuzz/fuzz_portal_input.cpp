// What the portal window reads from outside: the portal service's sign-in
// answer and menu text (and the link tree built from a menu), a browser's
// hand-off requests and login reports, and pm.xml. The first byte picks the
// reader, the rest is its input. None may crash or hang, and what each
// accepts is kept whole: a hand-off request written again reads back the
// same, a loaded pm.xml saves and loads back unchanged, and every link of
// a tree hangs from a node that comes before it.
#include "fuzz_check.hpp"
#include "fuzz_temp_folder.hpp"
#include "ui/portal/handoff_protocol.hpp"
#include "ui/portal/launch_text.hpp"
#include "ui/portal/link_tree.hpp"
#include "ui/portal/pm_archive.hpp"
#include "ui/portal/portal_json.hpp"

#include <fstream>
#include <string_view>

using namespace tunvex::portal;

namespace {

void check_tree(const std::vector<MenuItem>& items)
{
    const LinkTree tree = build_link_tree(items);
    FUZZ_CHECK(tree.links.size() <= items.size());
    FUZZ_CHECK(tree.nodes.size() <= tree.links.size());
    for (std::size_t i = 0; i < tree.nodes.size(); ++i)
        FUZZ_CHECK(!tree.nodes[i].parent || *tree.nodes[i].parent < i);
    for (const auto& link : tree.links)
        FUZZ_CHECK(link.node < tree.nodes.size());
}

void menu_text(std::string_view text)
{
    if (const auto items = parse_menu(text))
        check_tree(*items);
}

void sign_in_answer(std::string_view body)
{
    const auto answer = parse_sign_in(body);
    if (answer && answer->error_code == 0)
        menu_text(answer->result.menu);
}

void handoff(std::string_view received)
{
    const auto request = parse_handoff_request(received);
    if (const auto* launch = std::get_if<LaunchRequest>(&request))
        FUZZ_CHECK(parse_handoff_request(launch_request(launch->number)) == request);
    if (const auto* report = std::get_if<ReportRequest>(&request)) {
        FUZZ_CHECK(report->text.size() <= max_report);
        FUZZ_CHECK(parse_handoff_request(report_request(report->text)) == request);
        if (const auto login = parse_login_report(report->text)) {
            const auto again = std::to_string(login->menuid) + "\n" + login->user + "\n" + login->pswd;
            FUZZ_CHECK(parse_login_report(again) == login);
        }
    }
}

void write_file(const std::filesystem::path& path, std::string_view text)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
}

void pm_file(std::string_view text)
{
    static const FuzzTempFolder folder;
    write_file(folder.path() / "pm.xml", text);
    const auto loaded = load_pm_archive(folder.path());
    const std::string saved = pm_archive_text(loaded);
    write_file(folder.path() / "pm.xml", saved);
    FUZZ_CHECK(pm_archive_text(load_pm_archive(folder.path())) == saved);
    menu_text(loaded.logininfo.menu);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    if (size == 0)
        return 0;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    switch (data[0] % 4) {
    case 0: sign_in_answer(input); break;
    case 1: menu_text(input); break;
    case 2: handoff(input); break;
    default: pm_file(input); break;
    }
    return 0;
}
