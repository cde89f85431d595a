// The one-instance channel on the GTK event loop: the listening socket and each client are
// GLib sources on non-blocking descriptors, so a client that sends garbage, too much or
// nothing at all costs the loop a read and a timer, never a wait.

#include <glib-unix.h>
#include <glib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <map>
#include <memory>
#include <string>

#include "platform/instance_claim_linux.hpp"
#include "shell/gtk/data_dir_gtk.hpp"
#include "shell/instance_protocol.hpp"
#include "shell/instance_server.hpp"

namespace brevix::shell {

namespace {

using platform::UniqueFd;

// More clients at once than this are not starts of the same user's program; the newest are
// dropped so that the loop's work stays bounded.
constexpr std::size_t most_clients = 16;
// Out of descriptors or memory, a waiting client stays in the queue and the listener stays
// readable: the listener rests this long instead of waking the loop again at once.
constexpr guint accept_pause_ms = 1000;

class InstanceServer {
public:
    InstanceServer(App app, int listener, PresentHandler on_present)
        : app_(std::move(app)), listener_(listener), on_present_(std::move(on_present)) {}

    void start() { g_unix_fd_add(listener_, G_IO_IN, on_listener_ready, this); }

private:
    struct Client {
        UniqueFd socket;
        std::string received;
        guint read_source = 0;
        guint limit_source = 0;
    };

    static gboolean on_listener_ready(gint, GIOCondition, gpointer self) {
        auto* server = static_cast<InstanceServer*>(self);
        if (server->accept_clients() == Accepted::all) {
            return G_SOURCE_CONTINUE;
        }
        g_timeout_add(accept_pause_ms, on_pause_over, self);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_pause_over(gpointer self) {
        static_cast<InstanceServer*>(self)->start();
        return G_SOURCE_REMOVE;
    }

    enum class Accepted { all, out_of_resources };

    Accepted accept_clients() {
        for (;;) {
            UniqueFd socket(::accept4(listener_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC));
            if (!socket) {
                // EAGAIN: no more waiting; a client gone before it was taken is gone. Out of
                // descriptors or memory, the client is still queued and would wake us again.
                const bool starved = errno == EMFILE || errno == ENFILE || errno == ENOBUFS ||
                                     errno == ENOMEM;
                return starved ? Accepted::out_of_resources : Accepted::all;
            }
            ucred peer{};
            socklen_t peer_size = sizeof peer;
            if (::getsockopt(socket.get(), SOL_SOCKET, SO_PEERCRED, &peer, &peer_size) != 0 ||
                peer.uid != ::geteuid() || clients_.size() >= most_clients) {
                continue;  // closed at once
            }
            const int fd = socket.get();
            Client& client = clients_[fd];
            client.socket = std::move(socket);
            client.read_source = g_unix_fd_add(fd, G_IO_IN, on_client_ready, this);
            client.limit_source = g_timeout_add(
                static_cast<guint>(instance::request_read_limit.count()), on_client_too_slow, this);
            // The timer's callback finds its client through this record.
            limits_[client.limit_source] = fd;
        }
    }

    static gboolean on_client_ready(gint fd, GIOCondition, gpointer self) {
        return static_cast<InstanceServer*>(self)->read_client(fd);
    }

    gboolean read_client(int fd) {
        const auto found = clients_.find(fd);
        if (found == clients_.end()) {
            return G_SOURCE_REMOVE;
        }
        Client& client = found->second;
        std::array<char, instance::longest_request + 1> buffer{};
        const std::size_t room = buffer.size() - client.received.size();
        const ssize_t count = ::recv(fd, buffer.data(), room, 0);
        if (count < 0 && (errno == EAGAIN || errno == EINTR)) {
            return G_SOURCE_CONTINUE;
        }
        if (count <= 0) {
            drop(fd, false);
            return G_SOURCE_REMOVE;
        }
        client.received.append(buffer.data(), static_cast<std::size_t>(count));
        const auto request = instance::parse_request(client.received);
        if (!request && request.error() == instance::RequestProblem::incomplete) {
            return G_SOURCE_CONTINUE;
        }
        if (request) {
            const bool presented = on_present_(app_, request->activation_token);
            const std::string_view answer =
                presented ? instance::presented_answer : instance::ending_answer;
            // A few bytes into an empty buffer; a client that cannot take them is gone.
            (void)::send(fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
        }
        drop(fd, false);
        return G_SOURCE_REMOVE;
    }

    static gboolean on_client_too_slow(gpointer self) {
        auto* server = static_cast<InstanceServer*>(self);
        const guint source = g_source_get_id(g_main_current_source());
        if (const auto found = server->limits_.find(source); found != server->limits_.end()) {
            server->drop(found->second, true);
        }
        return G_SOURCE_REMOVE;
    }

    // Forgets the client and closes its socket. From inside one of its sources, that source
    // is ended by its own return value and must not be removed here as well.
    void drop(int fd, bool from_limit) {
        const auto found = clients_.find(fd);
        if (found == clients_.end()) {
            return;
        }
        Client& client = found->second;
        limits_.erase(client.limit_source);
        if (from_limit) {
            g_source_remove(client.read_source);
        } else {
            g_source_remove(client.limit_source);
        }
        clients_.erase(found);
    }

    App app_;
    int listener_;
    PresentHandler on_present_;
    std::map<int, Client> clients_;
    std::map<guint, int> limits_;  // time-out source to its client's descriptor
};

}  // namespace

Result<std::filesystem::path> web_data_folder(std::string_view identifier) {
    return gtk::web_data_dir(identifier);
}

Result<void> serve_instance_channel(const App& app, platform::InstanceClaim& claim,
                                    PresentHandler on_present) {
    if (!on_present || !app.on_event_loop_thread()) {
        return fail("the instance channel is served from the event loop, with a handler");
    }
    // Lives as long as the claim it serves: until the process ends.
    auto* server = new InstanceServer(app, claim.handles().listener.get(), std::move(on_present));
    server->start();
    return {};
}

}  // namespace brevix::shell
