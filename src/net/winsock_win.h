#pragma once

// Windows Sockets 2 for the whole process.
namespace net {

// Starts the socket library once per process, on first use (the first
// endpoint, or the first name looked up); it stays started until the program
// ends. Raises EIdStackInitializationFailed when it cannot start. Thread-safe.
void StartSocketLibrary();

} // namespace net
