#include "platform/x11/XEventThread.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

namespace orvanta::platform::x11 {
namespace {

int wakeDescriptor() {
    const int fd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (fd < 0) throw std::system_error(errno, std::generic_category(), "X event thread wake-up descriptor");
    return fd;
}

}  // namespace

XEventThread::XEventThread(XConnection& x, OnEvent onEvent, std::function<void()> onLost)
    : x_(x), onEvent_(std::move(onEvent)), onLost_(std::move(onLost)), wakeFd_(wakeDescriptor()) {
    thread_ = std::thread([this] { run(); });
}

XEventThread::~XEventThread() {
    stopping_ = true;
    wake();
    thread_.join();
    ::close(wakeFd_);
}

void XEventThread::wake() const {
    const std::uint64_t one = 1;
    [[maybe_unused]] auto written = ::write(wakeFd_, &one, sizeof one);
}

void XEventThread::run() {
    xcb_connection_t* c = x_.get();
    while (!stopping_) {
        while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) onEvent_(*event);
        if (x_.hasError()) {
            onLost_();
            return;
        }
        pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wakeFd_, POLLIN, 0}};
        ::poll(fds, 2, -1);
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            [[maybe_unused]] auto read = ::read(wakeFd_, &count, sizeof count);
        }
    }
}

}  // namespace orvanta::platform::x11
