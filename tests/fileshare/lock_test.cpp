// Class-2 locks: LOCK, refresh, UNLOCK, and the token checks of the writing
// methods.
#include "share_fixture.hpp"

#include "fileshare/lock_table.hpp"

#include <thread>

namespace tunvex::fileshare::test {
namespace {

namespace fs = std::filesystem;

// The LOCK body every test here sends: an exclusive write lock whose owner is an href, which
// LockAnswerAndNewNames expects echoed back as the bare owner text.
const std::string exclusive_lock =
    "<?xml version=\"1.0\"?><D:lockinfo xmlns:D=\"DAV:\"><D:lockscope><D:exclusive/></D:lockscope>"
    "<D:locktype><D:write/></D:locktype><D:owner><D:href>mailto:me@example.test</D:href></D:owner></D:lockinfo>";

class Locks : public ShareTest {
protected:
    // Sends LOCK with a 100-second timeout, checks the status and returns the Lock-Token header.
    // That header is empty when the lock is refused, as the second attempt in WritersNeedTheToken
    // expects. Depth defaults to "0".
    std::string lock(const std::string& target, int expected_status, const std::string& depth = "0")
    {
        const auto r = request(port_, "LOCK", target, {{"Depth", depth}, {"Timeout", "Second-100"}}, exclusive_lock);
        EXPECT_EQ(r.result_int(), expected_status) << target;
        return std::string(r["Lock-Token"]);
    }
    std::string dest(const std::string& p) const { return "http://127.0.0.1:" + std::to_string(port_) + p; }
};

TEST_F(Locks, WritersNeedTheToken)
{
    write_file(root_ / "doc.txt", "v1");
    const auto token = lock("/doc.txt", 200);
    ASSERT_TRUE(token.starts_with("<opaquelocktoken:")) << token;
    // The If header wraps the token in parentheses, which is the form the writing methods accept
    // below.
    const std::map<std::string, std::string> with_token = {{"If", "(" + token + ")"}};

    // Without the token every change is refused with 423 and nothing changes.
    EXPECT_EQ(request(port_, "PUT", "/doc.txt", {}, "v2").result_int(), 423);
    EXPECT_EQ(request(port_, "DELETE", "/doc.txt").result_int(), 423);
    EXPECT_EQ(request(port_, "MOVE", "/doc.txt", {{"Destination", dest("/other.txt")}}).result_int(), 423);
    EXPECT_EQ(request(port_, "PROPPATCH", "/doc.txt", {}, "<getlastmodified>Wed, 05 Jan 2022 10:00:00 GMT")
                  .result_int(),
              423);
    write_file(root_ / "src.txt", "s");
    // The source is unlocked here, so COPY is refused only because its destination holds the lock.
    EXPECT_EQ(request(port_, "COPY", "/src.txt", {{"Destination", dest("/doc.txt")}}).result_int(), 423);
    EXPECT_EQ(read_file(root_ / "doc.txt"), "v1");
    EXPECT_EQ(lock("/doc.txt", 423), "");  // a second exclusive lock

    // With it they go through; a wrong token does not.
    EXPECT_EQ(request(port_, "PUT", "/doc.txt", {{"If", "(<opaquelocktoken:wrong>)"}}, "v2").result_int(), 423);
    EXPECT_EQ(request(port_, "PUT", "/doc.txt", with_token, "v2").result_int(), 204);
    EXPECT_EQ(read_file(root_ / "doc.txt"), "v2");

    // Refresh, then UNLOCK frees the file for everyone.
    const auto refreshed = request(port_, "LOCK", "/doc.txt", {{"If", "(" + token + ")"}, {"Timeout", "Second-50"}});
    // A LOCK with no body but the If token refreshes the existing lock, and the answer reports the
    // newly asked 50 seconds instead of the first 100.
    EXPECT_EQ(refreshed.result_int(), 200);
    EXPECT_NE(refreshed.body().find("<d:timeout>Second-50</d:timeout>"), std::string::npos);
    // An UNLOCK with a token the file does not hold answers 409 and leaves the lock in place, so
    // the right token still succeeds next.
    EXPECT_EQ(request(port_, "UNLOCK", "/doc.txt", {{"Lock-Token", "<opaquelocktoken:wrong>"}}).result_int(), 409);
    EXPECT_EQ(request(port_, "UNLOCK", "/doc.txt", {{"Lock-Token", token}}).result_int(), 204);
    EXPECT_EQ(request(port_, "PUT", "/doc.txt", {}, "v3").result_int(), 204);
}

TEST_F(Locks, LockAnswerAndNewNames)
{
    // Both offered timeouts exceed the share's cap, so the answer below reports Second-3600.
    const auto r = request(port_, "LOCK", "/fresh.txt", {{"Timeout", "Infinite, Second-4100000000"}}, exclusive_lock);
    EXPECT_EQ(r.result_int(), 201);  // the name is reserved as an empty file
    EXPECT_TRUE(fs::exists(root_ / "fresh.txt"));
    EXPECT_EQ(r["Content-Type"], "text/xml; charset=UTF-8");
    const auto& body = r.body();
    EXPECT_NE(body.find("<d:lockscope><d:exclusive/></d:lockscope>"), std::string::npos);
    EXPECT_NE(body.find("<d:timeout>Second-3600</d:timeout>"), std::string::npos);
    EXPECT_NE(body.find("<d:owner>mailto:me@example.test</d:owner>"), std::string::npos);
    EXPECT_NE(body.find("<d:lockroot><d:href>/fresh.txt</d:href></d:lockroot>"), std::string::npos);
    // substr(1, 52) drops the leading '<' of the Lock-Token header and keeps the next 52
    // characters, so the locktoken href must begin with the same token text.
    EXPECT_NE(body.find("<d:href>" + std::string(r["Lock-Token"]).substr(1, 52)), std::string::npos);
    // LOCK on a name whose parent folder is missing answers 409 instead of reserving anything.
    EXPECT_EQ(request(port_, "LOCK", "/no/parent.txt", {}, exclusive_lock).result_int(), 409);
}

TEST_F(Locks, DepthInfinityCoversTheFolderBelow)
{
    fs::create_directory(root_ / "dir");
    write_file(root_ / "dir" / "f.txt", "x");
    // A depth-infinity lock on the folder makes both existing and not yet existing names below it
    // need its token, for PUT and DELETE alike.
    const auto token = lock("/dir", 200, "infinity");
    EXPECT_EQ(request(port_, "PUT", "/dir/f.txt", {}, "y").result_int(), 423);
    EXPECT_EQ(request(port_, "PUT", "/dir/new.txt", {}, "y").result_int(), 423);
    EXPECT_EQ(request(port_, "DELETE", "/dir/f.txt").result_int(), 423);
    EXPECT_EQ(request(port_, "PUT", "/dir/f.txt", {{"If", "(" + token + ")"}}, "y").result_int(), 204);
    // A lock below a folder keeps the folder from being deleted or moved.
    write_file(root_ / "free.txt", "x");
    fs::create_directory(root_ / "top");
    write_file(root_ / "top" / "locked.txt", "x");
    lock("/top/locked.txt", 200);
    // The lock on top/locked.txt alone refuses deleting its parent and the file stays, while an
    // unlocked file elsewhere remains writable.
    EXPECT_EQ(request(port_, "DELETE", "/top").result_int(), 423);
    EXPECT_TRUE(fs::exists(root_ / "top" / "locked.txt"));
    EXPECT_EQ(request(port_, "PUT", "/free.txt", {}, "y").result_int(), 204);
}

TEST(LockTable, SharedLocksCoexistExclusiveOnesDoNot)
{
    // In the calls below, the first flag makes the lock exclusive and the second gives it infinite
    // depth; a refused lock tests false.
    LockTable table;
    ASSERT_TRUE(table.lock("a", false, false, "", 60));
    ASSERT_TRUE(table.lock("a", false, false, "", 60));
    EXPECT_FALSE(table.lock("a", true, false, "", 60));
    EXPECT_FALSE(table.lock("", true, true, "", 60));  // an infinite lock above a locked entry
    EXPECT_TRUE(table.lock("b", true, false, "", 60));
    // Two shared locks on "a" and the exclusive one on "b" make 3; forget("a") drops both of a's,
    // leaving 1.
    EXPECT_EQ(table.size(), 3u);
    table.forget("a");
    EXPECT_EQ(table.size(), 1u);
}

TEST(LockTable, ExpiredLocksLetGo)
{
    LockTable table;
    // A one-second lock; the loop below polls every 50 ms for up to 30 seconds until may_change
    // reports it gone.
    const auto lock = table.lock("a", true, false, "", 1);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(table.may_change("a", false, ""));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!table.may_change("a", false, "") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_TRUE(table.may_change("a", false, ""));
    // Once expired, the lock can no longer be refreshed with its own token.
    EXPECT_FALSE(table.refresh("a", lock->token, 60));
}

TEST(LockTable, Timeouts)
{
    struct Case {
        const char* header;
        std::int64_t seconds;
    };
    // Worked cases: a missing or number-less value gives the default, Infinite and oversize
    // numbers clamp to the maximum, zero is raised to one second, and an unreadable first entry is
    // skipped, so "Bogus, Second-40" yields 40.
    const Case cases[] = {
        {"", LockTable::default_timeout},          {"Second-30", 30},
        {"Infinite", LockTable::max_timeout},      {"Second-99999999999999999999", LockTable::max_timeout},
        {"Second-0", 1},                           {"Bogus, Second-40", 40},
        {"Second-", LockTable::default_timeout},
    };
    for (const auto& c : cases)
        EXPECT_EQ(lock_timeout_from(c.header), c.seconds) << c.header;
}

}  // namespace
}  // namespace tunvex::fileshare::test
