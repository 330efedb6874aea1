#include "relay/confirmed_writes.hpp"

#include "relay/device_connection.hpp"

#include <boost/asio/post.hpp>

namespace tunvex::relay {

// What the store's thread posts to; the relay's thread runs what is posted
// only while the ConfirmedWrites lives.
struct ConfirmedWrites::Alive {
    ConfirmedWrites* owner = nullptr;
};

ConfirmedWrites::ConfirmedWrites(boost::asio::io_context::executor_type executor, RelayStore& store, Replay replay)
    : executor_(executor), store_(store), replay_(std::move(replay)), alive_(std::make_shared<Alive>(Alive{this}))
{
}

ConfirmedWrites::~ConfirmedWrites() { alive_->owner = nullptr; }

void ConfirmedWrites::write(DeviceConnection& c, StoreWrite write, Then then)
{
    began(c);
    std::weak_ptr<Alive> alive = alive_;
    store_.write_later(std::move(write), [executor = executor_, alive, self = c.shared_from_this(),
                                          then = std::move(then)](std::exception_ptr refused) mutable {
        // On the store's thread: continue on the relay's.
        boost::asio::post(executor, [alive, self = std::move(self), then = std::move(then), refused] {
            const auto token = alive.lock();
            if (!token || !token->owner)
                return;
            then(refused);
            token->owner->ended(*self);
        });
    });
}

void ConfirmedWrites::began(const DeviceConnection& c)
{
    ++waiting_[c.serial()].writes;
}

void ConfirmedWrites::ended(DeviceConnection& c)
{
    auto it = waiting_.find(c.serial());
    if (it == waiting_.end() || --it->second.writes > 0)
        return;
    // The commands that waited run now, until one of them starts a write
    // of its own: the rest wait for that one.
    std::size_t next = 0;
    while (it->second.writes == 0 && next < it->second.commands.size() && !c.closing()) {
        const std::string command = std::move(it->second.commands[next++]);
        replay_(c, command);
        it = waiting_.find(c.serial());  // the replay may have added entries
    }
    auto& commands = it->second.commands;
    commands.erase(commands.begin(), commands.begin() + static_cast<std::ptrdiff_t>(next));
    if (it->second.writes == 0 && (commands.empty() || c.closing()))
        waiting_.erase(it);
}

bool ConfirmedWrites::wait_if_busy(const DeviceConnection& c, std::string_view message)
{
    auto it = waiting_.find(c.serial());
    if (it == waiting_.end() || it->second.writes == 0)
        return false;
    it->second.commands.emplace_back(message);
    return true;
}

}  // namespace tunvex::relay
