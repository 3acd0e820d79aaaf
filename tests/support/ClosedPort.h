#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

// A loopback port where nothing listens: connecting fails at once. The port was
// free a moment ago, which is as much as a test can know.
inline int ClosedPort()
{
#ifdef _WIN32
    WSADATA wsa {};
    WSAStartup(MAKEWORD(2, 2), &wsa);
    const SOCKET fd = socket(AF_INET, SOCK_STREAM, 0);
    int len = sizeof(sockaddr_in);
#else
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    socklen_t len = sizeof(sockaddr_in);
#endif
    sockaddr_in addr {};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0
        && getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) == 0)
        port = ntohs(addr.sin_port);
#ifdef _WIN32
    closesocket(fd);
#else
    close(fd);
#endif
    return port;
}
