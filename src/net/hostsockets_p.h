#pragma once

// The host's socket headers, for the few calls that read the same on every
// platform (getaddrinfo) and so are written once above the seam.
#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif
