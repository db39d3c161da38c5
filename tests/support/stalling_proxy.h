#pragma once

#include <atomic>
#include <memory>

// A store server that stops answering, for tests: a TCP proxy on 127.0.0.1 in front of a MySQL
// server. It passes everything until stall() is called; from then on every command a client sends
// (a packet with sequence number 0) still reaches the server, but no byte of any answer on that
// connection comes back, as from a server that hangs mid-transfer. Connections made afterwards
// still get through their handshake and stall at their first command. After trickle() the answers
// still come, but a few bytes at a time with pauses between, as from a server that answers just
// often enough never to run into a read time-out.
class TStallingProxy
{
public:
    explicit TStallingProxy(int serverPort);
    ~TStallingProxy();
    TStallingProxy(const TStallingProxy &) = delete;
    TStallingProxy &operator=(const TStallingProxy &) = delete;

    int port() const { return m_port; }
    void stall() { m_stalling = true; }
    // From now on each connection passes at most `bytes` of the server's answers every `everyMs`.
    void trickle(int bytes = 16, int everyMs = 100)
    {
        m_trickleBytes = bytes;
        m_trickleMs = everyMs;
        m_trickling = true;
    }
    // Commands held back so far.
    int stalledCommands() const { return m_stalled.load(); }

private:
    // The listener and its connections live on the proxy's own thread; the test's thread only sets
    // and reads the atomics below.
    class Relay;
    class Thread;

    int m_serverPort;
    int m_port = 0;
    std::atomic<bool> m_stalling{false};
    std::atomic<bool> m_trickling{false};
    std::atomic<int> m_trickleBytes{16};
    std::atomic<int> m_trickleMs{100};
    std::atomic<int> m_stalled{0};
    std::unique_ptr<Thread> m_thread;
};
