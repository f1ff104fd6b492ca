#include "weft/listener.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fstream>
#include <thread>

#include "text/errno_text.h"
#include "weft/output.h"

namespace weft {
namespace {

std::string addressText(const sockaddr* sa) {
    char host[INET6_ADDRSTRLEN] = {0};
    if (sa->sa_family == AF_INET) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sa);
        inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(in->sin_port));
    }
    auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(in6->sin6_port));
}

int listenBacklog() {
    std::ifstream f("/proc/sys/net/core/somaxconn");
    long n = 0;
    if (f >> n && n > 0) return n > 65535 ? 65535 : static_cast<int>(n);
    return 128;
}

void tuneConnection(int fd) {
    int on = 1, idle = 15, interval = 15;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
    ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPINTVL, &interval, sizeof interval);
}

enum class AcceptFailure { RetryNow, RetryLater, Fatal };

AcceptFailure classify(int error) {
    switch (error) {
        case EINTR:
        case ECONNABORTED:
        case EPROTO:
        case ENETDOWN:
        case ENOPROTOOPT:
        case EHOSTDOWN:
        case ENONET:
        case EHOSTUNREACH:
        case EOPNOTSUPP:
        case ENETUNREACH:
        case EAGAIN: return AcceptFailure::RetryNow;
        case EMFILE:
        case ENFILE:
        case ENOBUFS:
        case ENOMEM:
        case ECONNRESET:
        case ETIMEDOUT: return AcceptFailure::RetryLater;
        default: return AcceptFailure::Fatal;
    }
}

}  // namespace

std::optional<Listener> listenOn(std::string_view address, std::string& error) {
    size_t colon = address.rfind(':');
    std::string host(address.substr(0, colon == std::string_view::npos ? 0 : colon));
    std::string port(colon == std::string_view::npos ? address : address.substr(colon + 1));

    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    int rc = ::getaddrinfo(host.empty() ? nullptr : host.c_str(), port.c_str(), &hints, &found);
    if (rc != 0 || !found) {
        error = "listen tcp: lookup " + host + ": " +
                (rc == EAI_SYSTEM ? text::errnoText(errno) : std::string(gai_strerror(rc)));
        return std::nullopt;
    }
    const addrinfo* chosen = found;
    for (const addrinfo* a = found; a; a = a->ai_next) {
        if (a->ai_family == AF_INET) {
            chosen = a;
            break;
        }
    }
    Listener listener{-1, addressText(chosen->ai_addr)};
    const std::string prefix = "listen tcp " + listener.address + ": ";
    int fd = ::socket(chosen->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        error = prefix + "socket: " + text::errnoText(errno);
        freeaddrinfo(found);
        return std::nullopt;
    }
    int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(fd, chosen->ai_addr, chosen->ai_addrlen) != 0) {
        error = prefix + "bind: " + text::errnoText(errno);
        freeaddrinfo(found);
        ::close(fd);
        return std::nullopt;
    }
    freeaddrinfo(found);
    if (::listen(fd, listenBacklog()) != 0) {
        error = prefix + "listen: " + text::errnoText(errno);
        ::close(fd);
        return std::nullopt;
    }
    listener.fd = fd;
    return listener;
}

std::string acceptConnections(const Listener& listener, const Accepted& accepted) {
    std::chrono::milliseconds pause(0);
    for (;;) {
        sockaddr_storage peer{};
        socklen_t peerLen = sizeof peer;
        int conn = ::accept4(listener.fd, reinterpret_cast<sockaddr*>(&peer), &peerLen, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (conn < 0) {
            int error = errno;
            AcceptFailure kind = classify(error);
            if (kind == AcceptFailure::RetryNow) continue;
            std::string message = "accept tcp " + listener.address + ": accept4: " + text::errnoText(error);
            if (kind == AcceptFailure::Fatal) return message;
            pause = pause.count() == 0 ? std::chrono::milliseconds(5)
                                       : std::min(pause * 2, std::chrono::milliseconds(1000));
            std::string shown = pause.count() >= 1000 ? "1s" : std::to_string(pause.count()) + "ms";
            serverLog("http: Accept error: " + message + "; retrying in " + shown);
            std::this_thread::sleep_for(pause);
            continue;
        }
        pause = std::chrono::milliseconds(0);
        tuneConnection(conn);
        sockaddr_storage local{};
        socklen_t localLen = sizeof local;
        ::getsockname(conn, reinterpret_cast<sockaddr*>(&local), &localLen);
        accepted(conn, addressText(reinterpret_cast<sockaddr*>(&peer)),
                 addressText(reinterpret_cast<sockaddr*>(&local)));
    }
}

}  // namespace weft
