#include "tests/support/stalling_proxy.h"

#include <arpa/inet.h>
#include <chrono>
#include <fcntl.h>
#include <memory>
#include <netinet/in.h>
#include <poll.h>
#include <stdexcept>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace {

// One client connection and its connection to the server, with what is known of the client's
// packet stream: the header bytes of the packet being read, and how much of its body is left.
struct Pair
{
    int client = -1;
    int server = -1;
    bool held = false;                                   // the server's answers are no longer passed on
    std::chrono::steady_clock::time_point nextTrickle{}; // when a trickling answer may go on
    unsigned char header[4] = {};
    int headerBytes = 0;
    size_t bodyLeft = 0;

    ~Pair()
    {
        ::close(client);
        ::close(server);
    }
};

bool sendAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t sent = ::send(fd, data, size, MSG_NOSIGNAL);
        if (sent <= 0)
            return false;
        data += sent;
        size -= size_t(sent);
    }
    return true;
}

} // namespace

TStallingProxy::TStallingProxy(int serverPort) : m_serverPort(serverPort)
{
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0 ||
        ::listen(m_listener, 16) != 0 ||
        ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &length) != 0 ||
        ::pipe2(m_wake, O_CLOEXEC) != 0)
        throw std::runtime_error("the stalling proxy cannot listen");
    m_port = ntohs(address.sin_port);
    m_thread = std::thread([this] { run(); });
}

TStallingProxy::~TStallingProxy()
{
    const char byte = 0;
    [[maybe_unused]] const ssize_t n = ::write(m_wake[1], &byte, 1);
    m_thread.join();
    ::close(m_listener);
    ::close(m_wake[0]);
    ::close(m_wake[1]);
}

void TStallingProxy::run()
{
    std::vector<std::unique_ptr<Pair>> pairs;
    char buffer[65536];
    for (;;) {
        const bool trickling = m_trickling;
        const auto now = std::chrono::steady_clock::now();
        std::vector<pollfd> fds{{m_wake[0], POLLIN, 0}, {m_listener, POLLIN, 0}};
        for (const auto &pair : pairs) {
            fds.push_back({pair->client, POLLIN, 0});
            // A held answer stays with the server, and a trickling one until its next turn.
            const bool waits = pair->held || (trickling && now < pair->nextTrickle);
            fds.push_back({waits ? -1 : pair->server, POLLIN, 0});
        }
        if (::poll(fds.data(), fds.size(), trickling ? m_trickleMs.load() : -1) < 0)
            continue;
        if (fds[0].revents)
            return;
        if (fds[1].revents & POLLIN) {
            auto pair = std::make_unique<Pair>();
            pair->client = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            pair->server = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_in address{};
            address.sin_family = AF_INET;
            address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address.sin_port = htons(quint16(m_serverPort));
            if (pair->client >= 0 && pair->server >= 0 &&
                ::connect(pair->server, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0)
                pairs.push_back(std::move(pair));
        }
        std::vector<Pair *> closed;
        // The pairs that were polled; one accepted just now waits for the next round.
        const size_t polled = (fds.size() - 2) / 2;
        for (size_t i = 0; i < polled; ++i) {
            Pair &pair = *pairs[i];
            const pollfd &client = fds[2 + 2 * i];
            const pollfd &server = fds[3 + 2 * i];
            if (client.revents & (POLLIN | POLLHUP | POLLERR)) {
                const ssize_t got = ::recv(pair.client, buffer, sizeof buffer, 0);
                if (got <= 0 || !sendAll(pair.server, buffer, size_t(got))) {
                    closed.push_back(&pair);
                    continue;
                }
                // Follows the client's packets to see where each command begins.
                for (ssize_t at = 0; at < got;) {
                    if (pair.bodyLeft > 0) {
                        const size_t take = std::min(pair.bodyLeft, size_t(got - at));
                        pair.bodyLeft -= take;
                        at += ssize_t(take);
                        continue;
                    }
                    pair.header[pair.headerBytes++] = static_cast<unsigned char>(buffer[at++]);
                    if (pair.headerBytes < 4)
                        continue;
                    pair.headerBytes = 0;
                    pair.bodyLeft = size_t(pair.header[0]) | size_t(pair.header[1]) << 8 | size_t(pair.header[2]) << 16;
                    if (pair.header[3] == 0 && m_stalling && !pair.held) {
                        pair.held = true;
                        ++m_stalled;
                    }
                }
            }
            if (server.revents & (POLLIN | POLLHUP | POLLERR)) {
                const size_t most = trickling ? size_t(m_trickleBytes.load()) : sizeof buffer;
                if (trickling)
                    pair.nextTrickle = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_trickleMs.load());
                const ssize_t got = ::recv(pair.server, buffer, most, 0);
                if (got <= 0 || !sendAll(pair.client, buffer, size_t(got)))
                    closed.push_back(&pair);
            }
        }
        for (Pair *pair : closed)
            std::erase_if(pairs, [pair](const auto &p) { return p.get() == pair; });
    }
}
