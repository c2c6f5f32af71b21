// Time from starting a program to its first top-level window being mapped on the X display, with
// no polling: the root window's map notifications are watched while the program starts.
//
//   window-launch [-n RUNS] PROGRAM [ARGS...]    (needs DISPLAY; e.g. under xvfb-run -a)
//
// Each run starts the program with a fresh private cache and runtime folder, waits for the map,
// then ends it with SIGTERM. Prints every run and the median, in milliseconds.
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

extern char** environ;

namespace {

constexpr int patienceMs = 20000;

// Waits for a map notification; false when the program ended or the time ran out first.
bool waitForMap(xcb_connection_t* x, pid_t child) {
    const auto start = std::chrono::steady_clock::now();
    pollfd fd{xcb_get_file_descriptor(x), POLLIN, 0};
    for (;;) {
        while (xcb_generic_event_t* event = xcb_poll_for_event(x)) {
            const bool mapped = (event->response_type & 0x7f) == XCB_MAP_NOTIFY;
            std::free(event);
            if (mapped) return true;
        }
        int status = 0;
        if (waitpid(child, &status, WNOHANG) == child) return false;
        const auto waited = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
        if (waited.count() > patienceMs) return false;
        poll(&fd, 1, 10);
    }
}

}  // namespace

int main(int argc, char* argv[]) {
    int runs = 10;
    int first = 1;
    if (argc > 2 && std::strcmp(argv[1], "-n") == 0) {
        runs = std::max(1, std::atoi(argv[2]));
        first = 3;
    }
    if (first >= argc) {
        std::fprintf(stderr, "usage: window-launch [-n RUNS] PROGRAM [ARGS...]\n");
        return 64;
    }
    xcb_connection_t* x = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(x)) {
        std::fprintf(stderr, "window-launch: cannot open the display\n");
        return 69;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(x)).data->root;
    const std::uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(x, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(x);

    char folderTemplate[] = "/tmp/window-launch-XXXXXX";
    const std::string folder = mkdtemp(folderTemplate);
    std::vector<double> times;
    for (int run = 0; run < runs; ++run) {
        const std::string home = folder + "/" + std::to_string(run);
        std::filesystem::create_directories(home + "/run");
        std::filesystem::permissions(home + "/run", std::filesystem::perms::owner_all);
        setenv("XDG_CACHE_HOME", (home + "/cache").c_str(), 1);
        setenv("XDG_RUNTIME_DIR", (home + "/run").c_str(), 1);

        const auto start = std::chrono::steady_clock::now();
        pid_t child = 0;
        if (posix_spawn(&child, argv[first], nullptr, nullptr, argv + first, environ) != 0) {
            std::perror("window-launch: cannot start the program");
            return 69;
        }
        const bool mapped = waitForMap(x, child);
        const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
        kill(child, SIGTERM);
        waitpid(child, nullptr, 0);
        if (!mapped) {
            std::fprintf(stderr, "window-launch: run %d showed no window\n", run + 1);
            return 1;
        }
        times.push_back(took.count());
        std::printf("run %2d: %.0f ms\n", run + 1, took.count());
    }
    std::filesystem::remove_all(folder);
    std::sort(times.begin(), times.end());
    std::printf("median %.0f ms, fastest %.0f ms, slowest %.0f ms over %d runs\n", times[times.size() / 2],
                times.front(), times.back(), runs);
    xcb_disconnect(x);
    return 0;
}
