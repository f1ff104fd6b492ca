// The connection as a transport over a real socket pair: reading heads as
// they arrive, the body in its framings, the interim answer, what is left of
// a body before an answer, and the waits it asks for when the socket is not
// ready.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "weft/connection.h"

namespace {

using weft::Connection;

// Records each wait, and lets the test act (send more bytes, read) before
// the connection goes on, as the event loop would once the socket is ready.
struct ScriptedWaiter : weft::Waiter {
    std::vector<uint32_t> waits;
    std::function<void()> onWait;
    bool wait(Connection&, uint32_t events) override {
        waits.push_back(events);
        if (onWait) onWait();
        return true;
    }
};

struct Pair {
    int client = -1;
    weft::ReadBuffer buf;
    std::unique_ptr<Connection> conn;
    ScriptedWaiter waiter;
    Pair() {
        int fds[2];
        EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        ::fcntl(fds[0], F_SETFL, O_NONBLOCK);
        client = fds[1];
        conn = std::make_unique<Connection>(fds[0], "127.0.0.1:5000", "127.0.0.1:8080");
        conn->setWaiter(&waiter);
        conn->attach(&buf);
    }
    ~Pair() {
        if (client >= 0) ::close(client);
    }
    void clientSends(std::string_view bytes) {
        ASSERT_EQ(::write(client, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    }
    std::string clientReads() {
        std::string got;
        char tmp[65536];
        for (;;) {
            ssize_t n = ::recv(client, tmp, sizeof tmp, MSG_DONTWAIT);
            if (n <= 0) return got;
            got.append(tmp, static_cast<size_t>(n));
        }
    }
    std::string readWholeBody() {
        std::string body;
        char tmp[7];  // small on purpose: the body is handed out in pieces
        for (long n; (n = conn->readBody(tmp, sizeof tmp)) != 0;) {
            if (n < 0) return body + "<broken>";
            body.append(tmp, static_cast<size_t>(n));
        }
        return body;
    }
};

Connection::Next nextRequest(Pair& p, weft::Request& r) {
    weft::Canned canned = weft::Canned::None;
    return p.conn->readRequest(r, canned);
}

TEST(ConnectionHeads, ReadAsTheyArriveAndPipelinedInOrder) {
    Pair p;
    weft::Request r;
    const std::string head = "GET /a HTTP/1.1\r\nHost: h\r\n\r\n";
    // A byte at a time: idle until the last byte, never a wait (an idle
    // connection waits in the event loop, not in a request).
    for (size_t i = 0; i + 1 < head.size(); ++i) {
        p.clientSends(head.substr(i, 1));
        EXPECT_EQ(nextRequest(p, r), Connection::Next::Idle) << i;
    }
    p.clientSends(head.substr(head.size() - 1) + "GET /b HTTP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(nextRequest(p, r), Connection::Next::Request);
    EXPECT_EQ(r.path, "/a");
    EXPECT_EQ(r.peer, "127.0.0.1:5000");
    ASSERT_EQ(nextRequest(p, r), Connection::Next::Request);
    EXPECT_EQ(r.path, "/b");
    EXPECT_EQ(nextRequest(p, r), Connection::Next::Idle);
    EXPECT_TRUE(p.waiter.waits.empty());

    // Bytes kept across a detach (a parked or idle connection holds only them).
    p.clientSends("GET /c HT");
    EXPECT_EQ(nextRequest(p, r), Connection::Next::Idle);
    weft::ReadBuffer other;
    p.conn->detach();
    p.conn->attach(&other);
    p.clientSends("TP/1.1\r\nHost: h\r\n\r\n");
    ASSERT_EQ(nextRequest(p, r), Connection::Next::Request);
    EXPECT_EQ(r.path, "/c");

    ::shutdown(p.client, SHUT_WR);
    EXPECT_EQ(nextRequest(p, r), Connection::Next::Closed);
}

TEST(ConnectionHeads, AnUnreadableHeadNamesItsAnswer) {
    Pair p;
    weft::Request r;
    weft::Canned canned = weft::Canned::None;
    p.clientSends("GET /d HTTP/1.1\r\n\r\n");
    EXPECT_EQ(p.conn->readRequest(r, canned), Connection::Next::Canned);
    EXPECT_EQ(canned, weft::Canned::MissingHost);
}

TEST(ConnectionBodies, FramingsInPiecesWithTheWaitsThatFetchThem) {
    struct Case {
        const char* name;
        std::string head;
        std::vector<std::string> pieces;  // the first comes with the head, the rest one per wait
        std::string body;                 // as the handler reads it
    };
    const Case cases[] = {
        {"length, all with the head",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n",
         {"hello world"},
         "hello world"},
        {"length, in three pieces",
         "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 11\r\n\r\n",
         {"", "hello", " world"},
         "hello world"},
        {"chunked, split inside sizes and data",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n",
         {"5\r\nhel", "lo\r\n6", "\r\n world\r\n0\r\n", "\r\n"},
         "hello world"},
        {"chunked, empty", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", {"0\r\n\r\n"}, ""},
        {"bad chunk size", "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n", {"zz\r\n"}, "<broken>"},
    };
    for (const Case& k : cases) {
        Pair p;
        size_t next = 1;
        p.waiter.onWait = [&] {
            if (next < k.pieces.size()) p.clientSends(k.pieces[next++]);
            else if (p.client >= 0) {
                ::close(p.client);
                p.client = -1;
            }
        };
        p.clientSends(k.head + k.pieces[0]);
        weft::Request r;
        ASSERT_EQ(nextRequest(p, r), Connection::Next::Request) << k.name;
        EXPECT_EQ(p.readWholeBody(), k.body) << k.name;
        EXPECT_EQ(next, k.pieces.size()) << k.name;
        for (uint32_t events : p.waiter.waits) EXPECT_EQ(events, static_cast<uint32_t>(EPOLLIN)) << k.name;
        EXPECT_EQ(p.conn->readBody(nullptr, 0), k.body == "<broken>" ? -1 : 0) << k.name << ": the end stays the end";
    }
}

TEST(ConnectionBodies, ClientGoneMidBodyBreaksIt) {
    Pair p;
    p.clientSends("POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 100\r\n\r\nabcd");
    p.waiter.onWait = [&] {
        ::close(p.client);
        p.client = -1;
    };
    weft::Request r;
    ASSERT_EQ(nextRequest(p, r), Connection::Next::Request);
    EXPECT_EQ(p.readWholeBody(), "abcd<broken>");
    EXPECT_FALSE(p.conn->settleBody());
}

TEST(ConnectionBodies, InterimAnswerOnlyWhenTheBodyIsFirstRead) {
    Pair p;
    p.clientSends("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    p.waiter.onWait = [&] {
        EXPECT_EQ(p.clientReads(), "HTTP/1.1 100 Continue\r\n\r\n");
        p.clientSends("abcd");
    };
    weft::Request r;
    ASSERT_EQ(nextRequest(p, r), Connection::Next::Request);
    EXPECT_EQ(p.clientReads(), "") << "nothing before the handler reads";
    EXPECT_EQ(p.readWholeBody(), "abcd");
    EXPECT_EQ(p.waiter.waits.size(), 1u);

    // Unread, the client's body never comes: the connection cannot be kept.
    p.clientSends("POST / HTTP/1.1\r\nHost: h\r\nExpect: 100-continue\r\nContent-Length: 4\r\n\r\n");
    ASSERT_EQ(nextRequest(p, r), Connection::Next::Request);
    EXPECT_FALSE(p.conn->settleBody());
    EXPECT_EQ(p.clientReads(), "");
}

TEST(ConnectionBodies, WhatIsLeftOfABodyBeforeTheAnswer) {
    struct Case {
        const char* name;
        std::string request;
        bool keeps;
    };
    const std::string big(300 * 1024, 'x');
    const Case cases[] = {
        {"no body", "GET / HTTP/1.1\r\nHost: h\r\n\r\n", true},
        {"a little left is dropped", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nabcde", true},
        {"256 KiB or more left closes", "POST / HTTP/1.1\r\nHost: h\r\nContent-Length: 262144\r\n\r\nab", false},
        {"a chunked body past 256 KiB closes",
         "POST / HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n4b000\r\n" + big, false},
    };
    for (const Case& k : cases) {
        Pair p;
        p.waiter.onWait = [&] { ::shutdown(p.client, SHUT_WR); };
        // The sender may block on a long request: the reader makes room.
        std::thread sender([&] {
            const std::string all = k.request + "GET /next HTTP/1.1\r\nHost: h\r\n\r\n";
            std::string_view rest = all;
            for (ssize_t n; !rest.empty() && (n = ::send(p.client, rest.data(), rest.size(), MSG_NOSIGNAL)) > 0;)
                rest.remove_prefix(static_cast<size_t>(n));
        });
        weft::Request r;
        while (nextRequest(p, r) == Connection::Next::Idle) std::this_thread::yield();
        bool keeps = p.conn->settleBody();
        if (!keeps) p.conn.reset();  // the sender's last bytes fail, and it ends
        sender.join();
        EXPECT_EQ(keeps, k.keeps) << k.name;
        if (k.keeps) {
            ASSERT_EQ(nextRequest(p, r), Connection::Next::Request) << k.name;
            EXPECT_EQ(r.path, "/next") << k.name;
        }
    }
}

TEST(ConnectionSends, AFullSocketWaitsForRoomAndSendsEverything) {
    Pair p;
    const std::string answer(4 << 20, 'a');  // far more than the socket holds
    std::string got;
    p.waiter.onWait = [&] { got += p.clientReads(); };
    std::string error;
    const std::string_view parts[] = {"head:", answer, ":end"};
    ASSERT_TRUE(p.conn->send(parts, error)) << error;
    got += p.clientReads();
    EXPECT_EQ(got, "head:" + answer + ":end");
    ASSERT_FALSE(p.waiter.waits.empty());
    for (uint32_t events : p.waiter.waits) EXPECT_EQ(events, static_cast<uint32_t>(EPOLLOUT));

    ::close(p.client);
    p.client = -1;
    EXPECT_FALSE(p.conn->send(answer, error));
    EXPECT_EQ(error.rfind("write tcp 127.0.0.1:8080->127.0.0.1:5000: write: ", 0), 0u) << error;
}

}  // namespace
