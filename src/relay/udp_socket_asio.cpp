// The relay socket on Asio, for every system but Linux. The socket never
// blocks: waiting datagrams are taken one by one, and the wait for the next
// runs on the socket's own io_context, where interrupt cancels it. The
// cancellation is posted, so it runs on the waiting thread and never touches
// the socket from another one.
#include "relay/udp_socket.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/post.hpp>
#include <string>
#include <utility>

#include "relay/listen_address.h"

#ifdef _WIN32
#include <winsock2.h>
#include <mstcpip.h>
#ifndef SIO_UDP_CONNRESET
#define SIO_UDP_CONNRESET _WSAIOW(IOC_VENDOR, 12)
#endif
#ifndef SIO_UDP_NETRESET
#define SIO_UDP_NETRESET _WSAIOW(IOC_VENDOR, 15)
#endif
#endif

namespace tarnwick::relay {

namespace asio = boost::asio;
using asio::ip::udp;

struct UdpSocket::State {
    asio::io_context io{1};
    udp::socket socket{io};
    errs::Error pendingReceiveError;  // met after part of a batch was taken
};

namespace {

ipv4::Endpoint toEndpoint(const udp::endpoint& ep) { return {ep.address().to_v4().to_uint(), ep.port()}; }

udp::endpoint toAsio(const ipv4::Endpoint& ep) { return {asio::ip::address_v4(ep.addr), ep.port}; }

// A large receive buffer keeps bursts from being dropped by the system while
// the relay is busy. The system may cap the request; failure only leaves the
// default in place.
void enlargeReceiveBuffer(udp::socket& socket) {
    boost::system::error_code ignored;
    socket.set_option(udp::socket::receive_buffer_size(UdpSocket::ReceiveBufferBytes), ignored);
}

#ifdef _WIN32
// Sets one of the socket's reset reports to off; gives the system's code on
// failure.
int switchOff(udp::socket& socket, DWORD report) {
    BOOL on = FALSE;
    DWORD returned = 0;
    if (WSAIoctl(socket.native_handle(), report, &on, sizeof on, nullptr, 0, &returned, nullptr, nullptr) == 0) {
        return 0;
    }
    return WSAGetLastError();
}
#endif

// Windows reports an ICMP port-unreachable or network-reset answer to an
// earlier send as a failure of the next receive on the socket; the relay must
// never stop for that, so the reports are switched off. A system that does
// not know the network-reset request (wine, for one) has no such reports to
// switch off.
errs::Error stopResetReports([[maybe_unused]] udp::socket& socket) {
#ifdef _WIN32
    int code = switchOff(socket, SIO_UDP_CONNRESET);
    if (code == 0) {
        code = switchOff(socket, SIO_UDP_NETRESET);
        if (code == WSAEOPNOTSUPP) code = 0;
    }
    if (code != 0) {
        return errs::Error::system(boost::system::error_code(code, boost::system::system_category()), "ioctl");
    }
#endif
    return {};
}

}  // namespace

UdpSocket::UdpSocket(std::unique_ptr<State> state, ipv4::Endpoint local) : s_(std::move(state)), local_(local) {}

UdpSocket::~UdpSocket() = default;

errs::Result<std::unique_ptr<UdpSocket>> UdpSocket::open(std::string_view addr) {
    auto where = resolveListenAddress(addr);
    if (!where.ok()) return where.error();
    auto state = std::make_unique<State>();
    const std::string context = "listen udp " + std::string(addr);
    boost::system::error_code ec;
    auto& socket = state->socket;
    socket.open(udp::v4(), ec);
    if (ec) return errs::Error::system(ec, context);
    if (auto err = stopResetReports(socket); !err.ok()) return err.wrap("%s: %w", context);
    enlargeReceiveBuffer(socket);
    socket.non_blocking(true, ec);
    if (ec) return errs::Error::system(ec, context);
    socket.bind(toAsio(*where), ec);
    if (ec) return errs::Error::system(ec, context);
    auto local = socket.local_endpoint(ec);
    if (ec) return errs::Error::system(ec, context);
    return std::unique_ptr<UdpSocket>(new UdpSocket(std::move(state), toEndpoint(local)));
}

errs::Error UdpSocket::close() {
    if (!s_->socket.is_open()) return closedError();
    boost::system::error_code ec;
    s_->socket.close(ec);
    if (ec) return errs::Error::system(ec, "close");
    return {};
}

namespace {

// Takes the datagrams already waiting, up to out.size(); 0 when none waits.
errs::Result<std::size_t> takeWaiting(udp::socket& socket, std::span<std::uint8_t> buffer,
                                      std::span<Incoming, UdpSocket::BatchMax> out, errs::Error& pending) {
    std::size_t n = 0;
    for (; n < out.size(); ++n) {
        auto slot = buffer.subspan(n * UdpSocket::DatagramMax, UdpSocket::DatagramMax);
        udp::endpoint from;
        boost::system::error_code ec;
        std::size_t len = socket.receive_from(asio::buffer(slot.data(), slot.size()), from, 0, ec);
        if (ec == asio::error::would_block) break;
        if (ec) {
            auto err = errs::Error::system(ec, "read udp");
            if (n == 0) return err;
            pending = err;  // reported after this batch has been handled
            break;
        }
        out[n] = {slot.first(len), toEndpoint(from)};
    }
    return n;
}

}  // namespace

errs::Result<std::size_t> UdpSocket::receive(std::span<std::uint8_t> buffer, std::span<Incoming, BatchMax> out) {
    for (;;) {
        if (interrupted_.load(std::memory_order_acquire)) return closedError();
        if (!s_->pendingReceiveError.ok()) return std::exchange(s_->pendingReceiveError, errs::Error{});
        auto n = takeWaiting(s_->socket, buffer, out, s_->pendingReceiveError);
        if (!n.ok() || *n > 0) return n;
        bool finished = false;
        boost::system::error_code result;
        s_->socket.async_wait(udp::socket::wait_read, [&](const boost::system::error_code& ec) {
            finished = true;
            result = ec;
        });
        s_->io.restart();
        while (!finished) s_->io.run_one();
        if (result && result != asio::error::operation_aborted) return errs::Error::system(result, "wait");
    }
}

void UdpSocket::interrupt() {
    interrupted_.store(true, std::memory_order_release);
    asio::post(s_->io, [state = s_.get()] {
        boost::system::error_code ignored;
        state->socket.cancel(ignored);
    });
}

std::size_t UdpSocket::sendAll(std::span<const Outgoing> datagrams) {
    std::size_t failed = 0;
    for (const auto& d : datagrams) {
        boost::system::error_code error;
        s_->socket.send_to(asio::buffer(d.bytes.data(), d.bytes.size()), toAsio(d.to), 0, error);
        if (error) ++failed;
    }
    return failed;
}

}  // namespace tarnwick::relay
