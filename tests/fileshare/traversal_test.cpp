// No request reaches outside the shared folder: every method, every way of
// climbing out, and MOVE and COPY targets, with nothing touched outside.
#include "share_fixture.hpp"

#include "fileshare/file_transfer.hpp"
#include "fileshare/share_context.hpp"
#include "fileshare/share_path.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace tunvex::fileshare::test {
namespace {

namespace fs = std::filesystem;

// Names and contents of everything below a folder.
std::map<std::string, std::string> snapshot(const fs::path& folder)
{
    std::map<std::string, std::string> all;
    // Keys are full path strings and values are file contents, with "<dir>" for anything that is
    // not a regular file. Comparing two snapshots therefore catches any created, removed or
    // changed entry.
    for (const auto& e : fs::recursive_directory_iterator(folder))
        all[e.path().string()] = e.is_regular_file() ? read_file(e.path()) : "<dir>";
    return all;
}

class Traversal : public ShareTest {
protected:
    void SetUp() override
    {
        ShareTest::SetUp();
        // The secret lies beside the shared folder. dirlink and filelink are links inside the
        // share that point at it, one to the folder and one to the file.
        write_file(outside_ / "secret.txt", "secret");
        write_file(root_ / "in.txt", "inside");
        fs::create_directory_symlink(outside_, root_ / "dirlink");
        fs::create_symlink(outside_ / "secret.txt", root_ / "filelink");
    }
};

TEST_F(Traversal, EveryMethodRefusesEveryWayOut)
{
    // The targets cover a literal "..", a percent-encoded "..", encoded slashes, climbing up from
    // a file, going through each link, and "." segments mixed with a link.
    const std::vector<std::string> targets = {
        "/../outside/secret.txt",     "/%2e%2e/outside/secret.txt", "/%2E%2E%2Foutside%2Fsecret.txt",
        "/in.txt/../../outside/x",    "/dirlink/secret.txt",        "/dirlink/new.txt",
        "/dirlink",                   "/filelink",                  "/./dirlink/./secret.txt",
    };
    const std::vector<std::string> methods = {"GET",  "HEAD", "PROPFIND", "PROPPATCH", "PUT",  "DELETE",
                                              "MKCOL", "MOVE", "COPY",     "LOCK",      "UNLOCK"};
    const auto before = snapshot(outside_);
    const auto inside = "http://127.0.0.1:" + std::to_string(port_) + "/moved";
    for (const auto& m : methods) {
        for (const auto& t : targets) {
            // Every method gets the same headers; each one reads only the headers it uses.
            std::map<std::string, std::string> h = {{"Destination", inside}, {"Depth", "1"},
                                                    {"Lock-Token", "<opaquelocktoken:x>"}};
            // PROPPATCH, LOCK and PUT get bodies they would act on, so a refusal cannot come from
            // an empty body alone.
            const std::string body =
                m == "PROPPATCH" ? "<getlastmodified>Wed, 05 Jan 2000 10:00:00 GMT</getlastmodified>"
                : m == "LOCK"    ? "<lockinfo><lockscope><exclusive/></lockscope></lockinfo>"
                : m == "PUT"     ? "overwritten"
                                 : "";
            const auto r = request(port_, m, t, h, body);
            EXPECT_EQ(r.result_int(), 403) << m << " " << t;
            // Besides the 403, no response may carry the secret text in its body.
            EXPECT_EQ(r.body().find("secret"), std::string::npos) << m << " " << t;
        }
    }
    EXPECT_EQ(snapshot(outside_), before);
    EXPECT_FALSE(fs::exists(root_ / "moved"));
    // The links must still be links afterwards, so a DELETE or MOVE on them did not remove them.
    EXPECT_EQ(fs::symlink_status(root_ / "dirlink").type(), fs::file_type::symlink);
    EXPECT_EQ(fs::symlink_status(root_ / "filelink").type(), fs::file_type::symlink);
}

TEST_F(Traversal, DestinationsOutsideAndTheRootItselfAreRefused)
{
    const auto base = "http://127.0.0.1:" + std::to_string(port_);
    const auto before = snapshot(outside_);
    // Destinations include "..", encoded "..", a path through dirlink, the root itself as "/" and
    // "/.", a bare path without a host, and an encoded climb under another host name. Each one
    // must be refused for both MOVE and COPY.
    for (const std::string& dest : std::vector<std::string>{base + "/../outside/in.txt", base + "/%2e%2e/outside/in.txt",
                                   base + "/dirlink/in.txt", base + "/", base + "/.", "/../outside/in.txt",
                                   "http://other.host/..%2foutside/in.txt"}) {
        for (const char* m : {"MOVE", "COPY"})
            EXPECT_EQ(request(port_, m, "/in.txt", {{"Destination", dest}}).result_int(), 403) << m << " " << dest;
    }
    // These are four spellings of the shared root; neither DELETE nor MOVE may act on the root.
    for (const char* root : {"/.", "//", "/dirlink/..", "/%2e"}) {
        const auto status = request(port_, "DELETE", root).result_int();
        EXPECT_TRUE(status == 403) << "DELETE " << root << " " << status;
        EXPECT_EQ(request(port_, "MOVE", root, {{"Destination", base + "/x"}}).result_int(), 403) << root;
    }
    // The source file is checked too, so no MOVE went through.
    EXPECT_EQ(read_file(root_ / "in.txt"), "inside");
    EXPECT_EQ(snapshot(outside_), before);
}

// Links that stay inside are served, whether they name their target by a
// relative or by an absolute path (the kernel's check refuses the latter,
// so they take the resolving way).
TEST_F(Traversal, LinksThatStayInsideAreServed)
{
    fs::create_directory(root_ / "sub");
    write_file(root_ / "sub" / "f.txt", "in sub");
    fs::create_symlink("sub/f.txt", root_ / "relative");
    fs::create_symlink(root_ / "sub" / "f.txt", root_ / "absolute");
    fs::create_directory_symlink(root_ / "sub", root_ / "absdir");
    for (const char* target : {"/relative", "/absolute", "/absdir/f.txt"}) {
        const auto r = request(port_, "GET", target);
        EXPECT_EQ(r.result_int(), 200) << target;
        EXPECT_EQ(r.body(), "in sub") << target;
    }
}

// A folder swapped for a link to the outside while downloads run: whatever
// the moment of the swap, a download is the inside file or a refusal,
// never the file outside.
TEST(ShareOpen, ALinkSwappedInDuringADownloadCannotLeadOutside)
{
    TempFolder temp;
    fs::create_directories(temp.path() / "share" / "flip");
    fs::create_directories(temp.path() / "outside");
    ShareContext share;
    // The root is canonical and opened as an O_PATH directory descriptor, because plan_download is
    // called directly here, not through the server.
    share.root = fs::canonical(temp.path() / "share");
    share.root_fd = UniqueFd(::open(share.root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    ASSERT_TRUE(share.root_fd);
    write_file(share.root / "flip" / "x.txt", "inside");
    write_file(temp.path() / "outside" / "x.txt", "secret");
    // spare starts as a link to the outside folder. Swapping it with flip makes /flip/x.txt name
    // the inside file at one moment and the outside file at the next.
    fs::create_directory_symlink(temp.path() / "outside", share.root / "spare");

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // Each exchange swaps the folder and the link in one step.
        while (!done)
            ::renameat2(AT_FDCWD, (share.root / "flip").c_str(), AT_FDCWD, (share.root / "spare").c_str(),
                        RENAME_EXCHANGE);
    });
    http::request_header<> get;
    get.method(http::verb::get);
    get.target("/flip/x.txt");
    get.version(11);
    int inside = 0, refused = 0, outside = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop stops after 100000 attempts or 20 seconds, whichever comes first.
    for (int i = 0; i < 100000 && std::chrono::steady_clock::now() < deadline; ++i) {
        // Any result other than FileDownload counts as a refusal.
        auto plan = plan_download(share, get);
        auto* download = std::get_if<FileDownload>(&plan);
        if (!download) {
            ++refused;
            continue;
        }
        char text[16] = {};
        // Reading through the descriptor from offset 0 shows which file was opened, whatever the
        // path names now. A failed or empty read gives an empty string, which counts as outside.
        const auto n = ::pread(download->file.get(), text, sizeof text, 0);
        const std::string content(text, n > 0 ? static_cast<std::size_t>(n) : 0);
        ++(content == "inside" ? inside : outside);
    }
    done = true;
    swapper.join();
    EXPECT_EQ(outside, 0) << inside << " inside, " << refused << " refused";
    // At least one inside read is required, so refusing every request cannot pass.
    EXPECT_GT(inside, 0);
}

TEST(SharePath, ResolvesInsideOrRefuses)
{
    TempFolder temp;
    // resolve_share_path is given a canonical root.
    const auto root = fs::canonical(temp.path());
    fs::create_directory(root / "sub");
    struct Case {
        std::string decoded;
        PathProblem problem;
        std::string rel;
    };
    // rel has no leading slash and repeated slashes and "." collapse, so "//sub//./x" gives
    // "sub/x". "/sub/.." is refused even though it ends on the root, and an embedded NUL is a bad
    // request.
    const Case cases[] = {
        {"/", PathProblem::none, ""},
        {"/sub/", PathProblem::none, "sub"},
        {"//sub//./x", PathProblem::none, "sub/x"},
        {"/sub/..", PathProblem::outside, ""},
        {"/..", PathProblem::outside, ""},
        {std::string("/a\0b", 4), PathProblem::bad_request, ""},
    };
    for (const auto& c : cases) {
        const auto p = resolve_share_path(root, c.decoded);
        EXPECT_EQ(p.problem, c.problem) << c.decoded;
        // rel is compared only for accepted cases.
        if (c.problem == PathProblem::none) {
            EXPECT_EQ(p.rel, c.rel) << c.decoded;
        }
    }
    // '+' stays as it is while %2F becomes '/'. A truncated escape, a non-hex digit and %00 all
    // give no value.
    EXPECT_EQ(percent_decode("a%20b+c%2F"), "a b+c/");
    EXPECT_FALSE(percent_decode("%2"));
    EXPECT_FALSE(percent_decode("%g0"));
    EXPECT_FALSE(percent_decode("%00"));
    // From a full URL only the path is kept, with the query dropped. A bare absolute path passes
    // unchanged, and a path without a leading slash gives no value.
    EXPECT_EQ(destination_path("http://h:1/a/b?q"), "/a/b");
    EXPECT_EQ(destination_path("/a"), "/a");
    EXPECT_FALSE(destination_path("a"));
}

}  // namespace
}  // namespace tunvex::fileshare::test
