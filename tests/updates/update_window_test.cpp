// The update check window against real update services: tunvexserver with
// --update-port and --latest answering "newer", "same" and malformed
// replies, a listener that never answers, and a service that answers too
// much. A fake xdg-open first on PATH records every address opened.
#include "tests/platform/fake_program.hpp"
#include "tests/platform/test_platform.hpp"
#include "tests/ui/widget_helpers.hpp"
#include "tests/updates/link_click.hpp"
#include "tests/updates/update_services.hpp"
#include "ui/updates/update_window.hpp"

#include <QPushButton>
#include <QTextDocument>

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace tunvex {
namespace {

using namespace std::chrono_literals;
using Args = std::vector<std::string>;

class UpdateWindow : public ::testing::Test {
protected:
    void SetUp() override { bin_.add("xdg-open"); }

    std::unique_ptr<update_window> open_window(unsigned short port, update_timings timings)
    {
        auto window = std::make_unique<update_window>(nullptr, platform_, UpdateServer{"127.0.0.1", port},
                                                      diagnostics_, timings);
        window->show();
        return window;
    }

    static QPushButton& close_button(update_window& window)
    {
        for (auto* button : window.findChildren<QPushButton*>())
            if (button->text() == QString::fromUtf8("关闭"))
                return *button;
        throw std::logic_error("no close button");
    }

    static bool settled(update_window& window)
    {
        return window.status().text() != QString::fromUtf8(update_window::checking_text);
    }

    test::FakeBin bin_;
    test::TestPlatform platform_;
    std::ostringstream diagnostics_;
    update_timings quick_{0ms, 10s};
};

TEST_F(UpdateWindow, AnswersOfTheRealResponder)
{
    struct answer_case {
        std::string latest;
        std::string shown;  // plain text of the label
        std::string opened;  // what a click on the link opens; empty: there is no link
    };
    // Malformed ones first: anything they opened would be in the record
    // before the addresses the later ones open.
    const std::vector<answer_case> cases{
        {"1.0.1", update_window::unreadable_text, ""},
        {"1.0.1,file:///etc/passwd", update_window::unreadable_text, ""},
        {"1.0.1,xterm -e sh", update_window::unreadable_text, ""},
        {"1.0.0,https://downloads.tunvex.example/tunvex_1.0.0_amd64.deb", update_window::current_text, ""},
        {"1.0.1,https://downloads.tunvex.example/tunvex_1.0.1_amd64.deb", "最新版本: 1.0.1  点此升级",
         "https://downloads.tunvex.example/tunvex_1.0.1_amd64.deb"},
        {"<b>2.0</b>,http://d.example/get?v=2&x=1", "最新版本: <b>2.0</b>  点此升级", "http://d.example/get?v=2&x=1"},
    };
    std::vector<Args> opened;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.latest);
        test::responder_process responder(c.latest);
        auto window = open_window(responder.update_port(), quick_);
        ASSERT_TRUE(test::wait_until([&] { return settled(*window); }, 30s)) << diagnostics_.str();
        QLabel& status = window->status();
        QTextDocument document;
        document.setHtml(status.text());
        QString plain = status.textFormat() == Qt::RichText ? document.toPlainText() : status.text();
        plain.replace(QChar::Nbsp, ' ');
        EXPECT_EQ(plain.toStdString(), c.shown);
        EXPECT_EQ(window->link(), c.opened);
        EXPECT_EQ(test::click_link(status), !c.opened.empty());
        if (!c.opened.empty()) {
            opened.push_back({c.opened});
            ASSERT_TRUE(bin_.wait_for_runs("xdg-open", opened.size(), 30s));
        }
        EXPECT_NE(diagnostics_.str().find("shv:" + c.latest), std::string::npos) << diagnostics_.str();
    }
    EXPECT_EQ(bin_.runs("xdg-open"), opened);
}

TEST_F(UpdateWindow, ASilentServiceEndsInAFailureAfterTheDeadline)
{
    test::silent_listener silent;
    auto window = open_window(silent.port(), {0ms, 1500ms});
    ASSERT_TRUE(test::wait_until([&] { return settled(*window); }, 60s));
    EXPECT_EQ(window->status().text().toStdString(), update_window::failed_text);
    EXPECT_EQ(silent.accepted(), 1);
    EXPECT_NE(diagnostics_.str().find("could not create connection because: no answer within 1500 ms"),
              std::string::npos)
        << diagnostics_.str();
    EXPECT_TRUE(window->link().empty());
}

TEST_F(UpdateWindow, AnUnreachableServiceEndsInAFailure)
{
    // A port nobody listens on: the listener's, once it has gone.
    unsigned short port = 0;
    {
        test::silent_listener gone;
        port = gone.port();
    }
    auto window = open_window(port, quick_);
    ASSERT_TRUE(test::wait_until([&] { return settled(*window); }, 60s));
    EXPECT_EQ(window->status().text().toStdString(), update_window::failed_text);
    EXPECT_NE(diagnostics_.str().find("could not create connection because: connect"), std::string::npos)
        << diagnostics_.str();
}

TEST_F(UpdateWindow, ClosingTheWindowEndsTheConnectionAndNothingIsShownLater)
{
    test::silent_listener silent;
    auto window = open_window(silent.port(), {0ms, 120s});
    ASSERT_TRUE(test::wait_until([&] { return silent.accepted() == 1; }, 30s));
    close_button(*window).click();
    EXPECT_FALSE(window->isVisible());
    // Long before the deadline, the service sees the connection end.
    EXPECT_TRUE(test::wait_until([&] { return silent.closed_by_peer() == 1; }, 30s));
    test::wait_until([] { return false; }, 200ms);  // lets a stray result arrive, if one were posted
    EXPECT_EQ(window->status().text().toStdString(), update_window::checking_text);
    EXPECT_EQ(diagnostics_.str(), "");
}

TEST_F(UpdateWindow, TheAnswerReachesTheWindowOnlyThroughItsEventLoop)
{
    test::scripted_update_service service("shv:1.0.0,http://d.example/");
    auto window = open_window(service.port(), quick_);
    // The UI thread is held here, running no events, while the check ends.
    const auto limit = std::chrono::steady_clock::now() + 30s;
    while (service.closes_answered() == 0 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(10ms);
    ASSERT_EQ(service.closes_answered(), 1);
    // A result handed over directly would show within this second.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(window->status().text().toStdString(), update_window::checking_text);
    EXPECT_EQ(diagnostics_.str(), "");

    ASSERT_TRUE(test::wait_until([&] { return settled(*window); }, 30s));
    EXPECT_EQ(window->status().text().toStdString(), update_window::current_text);
}

TEST_F(UpdateWindow, ItAsksThePort8124OfTheRelaysHost)
{
    struct host_case {
        std::string hostip;
        std::string host;
    };
    const std::vector<host_case> cases{
        {"relay.example.org", "relay.example.org"},
        {"wss://relay.example.org", "relay.example.org"},
        {"ws://10.0.0.7", "10.0.0.7"},
        {"[::1]", "::1"},
        {"", "127.0.0.1"},
        {"relay.example.org, wss://other.example.org:443", "relay.example.org"},
    };
    for (const auto& c : cases) {
        tunvexservice::ForwardInfo record;
        record.hostip = c.hostip;
        record.hostport = 8109;
        const UpdateServer server = update_server_of(record);
        EXPECT_EQ(server.host, c.host) << c.hostip;
        EXPECT_EQ(server.port, 8124) << c.hostip;
    }
}

}  // namespace
}  // namespace tunvex
