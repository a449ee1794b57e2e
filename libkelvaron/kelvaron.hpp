// SPDX-License-Identifier: MIT
// C++ layer over libkelvaron's C interface (kelvaron.h), header only; needs
// C++17 or later.
//
// kelvaron::connection owns a connection handle and disconnects in its
// destructor. kelvaron::node_list holds the names of the server's nodes as
// std::string_view values, kelvaron::status_list the {name, state} pairs of a
// status reply; both are walked with range-based for loops, as often and by
// as many loops at once as wanted (in different threads too), const or not,
// and keep nothing per name beyond the C iterator's names. Server and node texts
// are const char * (passed on as they are) or std::string_view (std::string,
// a name from a node_list: copied with a NUL at its end; one holding a NUL
// byte is refused as errc::argument). Results are std::error_code values:
// success is std::error_code{} from every call (test with !ec); a library or
// server result r is {r, kelvaron::category()}, whose message() is
// kl_strerror's, except that KL_ERR_SYSTEM is reported as the errno of the
// failed read or write in std::system_category(), taken at once so that
// later calls cannot change it. kelvaron::errc names the results for
// comparisons (ec == kelvaron::errc::timeout; errc::system matches every
// system error). Time limits are std::chrono::milliseconds, zero for none.
// A moved-from connection or list is empty: the connection answers every
// request with errc::handle, the list has no names. Nothing here throws.
//
//     kelvaron::connection c;
//     if (std::error_code ec = c.connect("ctl1:10101", 0, std::chrono::seconds(2))) { report(ec.message()); }
//     kelvaron::node_list nodes;
//     if (!c.nodes(nodes))
//         for (std::string_view name : nodes) { ... }
#pragma once

#if !defined(__cplusplus) || (__cplusplus < 201703L && (!defined(_MSVC_LANG) || _MSVC_LANG < 201703L))
#error "kelvaron.hpp needs C++17 or later (-std=c++17); C programs include kelvaron.h"
#else

#include "kelvaron.h"

#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <type_traits>
#include <utility>

namespace kelvaron {

/// The results of the C interface, by name, for comparing with error codes.
enum class errc {
    system = KL_ERR_SYSTEM,
    lookup = KL_ERR_LOOKUP,
    connect_failed = KL_ERR_CONNECT_FAILED,
    memory = KL_ERR_MEMORY,
    handle = KL_ERR_HANDLE,
    argument = KL_ERR_ARGUMENT,
    eof = KL_ERR_EOF,
    response = KL_ERR_RESPONSE,
    timeout = KL_ERR_TIMEOUT,
    too_large = KL_ERR_TOO_LARGE,
    in_progress = KL_IN_PROGRESS,
    busy = KL_ERR_BUSY,
    closed = KL_ERR_CLOSED,
    srv_unknown_command = KL_ERR_SRV_UNKNOWN_COMMAND,
    srv_parse = KL_ERR_SRV_PARSE,
    srv_too_long = KL_ERR_SRV_TOO_LONG,
    srv_internal = KL_ERR_SRV_INTERNAL,
    srv_hostlist = KL_ERR_SRV_HOSTLIST,
    srv_in_progress = KL_ERR_SRV_IN_PROGRESS,
    srv_no_such_nodes = KL_ERR_SRV_NO_SUCH_NODES,
    srv_command_errors = KL_ERR_SRV_COMMAND_ERRORS,
    srv_query_errors = KL_ERR_SRV_QUERY_ERRORS,
    srv_not_implemented = KL_ERR_SRV_NOT_IMPLEMENTED,
};

}  // namespace kelvaron

template <>
struct std::is_error_condition_enum<kelvaron::errc> : std::true_type {};

namespace kelvaron {

/// The error category of libkelvaron's result codes: one object in the
/// process, so codes made in different shared objects compare equal.
///
/// std::error_code compares categories by address, and an object defined in
/// a header is one object per shared object unless the dynamic linker merges
/// the copies: gcc's unique symbols do, for shared objects whose visibility
/// lets it, but a clang build with -fvisibility=hidden, or any plug-in loaded
/// with dlopen(RTLD_LOCAL) whose host does not use the category itself, has
/// its own. The one thing every user of this header shares is libkelvaron
/// itself, so each shared object hands its copy to kl_cxx_category, which
/// keeps the first one given (and the shared object holding it loaded) and
/// gives that one to all. The C interface gains that one function and no
/// C++ at all: the library still needs only the C library, and builds with
/// any C++ standard library.
inline const std::error_category &category() noexcept
{
    struct result_category final : std::error_category {
        const char *name() const noexcept override { return "kelvaron"; }
        std::string message(int code) const override
        {
            char text[256] = "";
            kl_strerror(code, text, sizeof text);
            return text[0] != '\0' ? text : "unknown result " + std::to_string(code);
        }
        bool equivalent(const std::error_code &code, int condition) const noexcept override
        {
            if (condition == KL_ERR_SYSTEM && code.category() == std::system_category())
                return code.value() != 0;
            return code.category() == *this && code.value() == condition;
        }
    };
    static const result_category own;
    static const std::error_category &one = *static_cast<const std::error_category *>(kl_cxx_category(&own));
    return one;
}

inline std::error_condition make_error_condition(errc e) noexcept
{
    return {static_cast<int>(e), category()};
}

/// The std::error_code for a result of the C interface: empty for KL_OK,
/// errno for a system failure (read now).
inline std::error_code make_error_code(kl_result result) noexcept
{
    if (result == KL_OK)
        return {};
    if (result == KL_ERR_SYSTEM)
        return {errno, std::system_category()};
    return {result, category()};
}

enum class power { unknown = KL_POWER_UNKNOWN, off = KL_POWER_OFF, on = KL_POWER_ON };

/// One node of a status reply: its name as the server wrote it, and its state.
struct node_status {
    std::string_view name;
    power state = power::unknown;
};

namespace detail {

// What the server listed at one moment: the C iterator that holds the names,
// owned here and walked with cursors of each loop's own
// (kl_node_cursor_next), so that nothing is kept per name beyond what the C
// iterator holds and any number of walks may go at once. Value is a name
// (std::string_view) or a node_status.
template <typename Value>
class snapshot {
public:
    /// A walk over the names; *it is the name (or name and state) at the
    /// walk's position, made as the walk reaches it.
    class const_iterator {
    public:
        using iterator_concept = std::forward_iterator_tag;
        using iterator_category = std::input_iterator_tag;  // *it is a value, not a reference
        using value_type = Value;
        using difference_type = std::ptrdiff_t;
        using reference = Value;
        using pointer = const Value *;

        const_iterator() = default;

        Value operator*() const noexcept { return value_; }
        const Value *operator->() const noexcept { return &value_; }
        const_iterator &operator++() noexcept
        {
            step();
            return *this;
        }
        const_iterator operator++(int) noexcept
        {
            const_iterator was = *this;
            step();
            return was;
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b) noexcept
        {
            return a.name_ == b.name_;
        }
        friend bool operator!=(const const_iterator &a, const const_iterator &b) noexcept { return !(a == b); }

    private:
        friend class snapshot;
        explicit const_iterator(const kl_node_iterator *names) noexcept : names_(names) { step(); }

        void step() noexcept
        {
            kl_power_state state = KL_POWER_UNKNOWN;
            name_ = names_ != nullptr ? kl_node_cursor_next(names_, &cursor_, &state) : nullptr;
            if constexpr (std::is_same_v<Value, std::string_view>)
                value_ = name_ != nullptr ? Value(name_) : Value();
            else
                value_ = name_ != nullptr ? Value{name_, static_cast<power>(state)} : Value();
        }

        const kl_node_iterator *names_ = nullptr;
        kl_node_cursor cursor_{};
        const char *name_ = nullptr;  // null at the end
        Value value_{};
    };
    using value_type = Value;
    using iterator = const_iterator;

    snapshot() = default;
    snapshot(snapshot &&other) noexcept { take(other); }
    snapshot &operator=(snapshot &&other) noexcept
    {
        if (this != &other)
            take(other);
        return *this;
    }

    const_iterator begin() const noexcept { return const_iterator(handle_.get()); }
    const_iterator end() const noexcept { return const_iterator(); }
    std::size_t size() const noexcept { return size_; }
    bool empty() const noexcept { return size_ == 0; }

    /// The C iterator that owns the names (null when empty-handed). Its own
    /// position (kl_node_next) is the caller's: walks here never move it.
    kl_node_iterator *get() const noexcept { return handle_.get(); }

protected:
    // Takes it over (null: none), counting its names.
    void adopt(kl_node_iterator *it) noexcept
    {
        handle_.reset(it);
        size_ = 0;
        kl_node_cursor cursor{};
        while (it != nullptr && kl_node_cursor_next(it, &cursor, nullptr) != nullptr)
            ++size_;
    }

private:
    struct destroy {
        void operator()(kl_node_iterator *it) const noexcept { kl_node_iterator_destroy(it); }
    };

    // Everything of other, which is left empty.
    void take(snapshot &other) noexcept
    {
        handle_ = std::move(other.handle_);
        size_ = std::exchange(other.size_, 0);
    }

    std::unique_ptr<kl_node_iterator, destroy> handle_;
    std::size_t size_ = 0;
};

}  // namespace detail

/// The names of the server's nodes at one moment; needs no connection.
class node_list : public detail::snapshot<std::string_view> {
    friend class connection;
};

/// The per-node lines of one status reply, in the order received; needs no
/// connection.
class status_list : public detail::snapshot<node_status> {
    friend class connection;
};

/// One connection to the server; movable, not copyable.
class connection {
public:
    connection() = default;
    connection(connection &&other) noexcept = default;
    connection &operator=(connection &&other) noexcept = default;

    /// Connects (see kl_connect_timeout); once the new connection is made it
    /// replaces, and so ends, any held before, and a failure keeps the old
    /// one. A limit above zero bounds connecting and every later request.
    std::error_code connect(const char *server = nullptr, int flags = 0,
                            std::chrono::milliseconds limit = std::chrono::milliseconds::zero()) noexcept
    {
        kl_connection *made = nullptr;
        const kl_result r = kl_connect_timeout(server, nullptr, &made, flags, milliseconds(limit));
        if (r == KL_OK)
            handle_.reset(made);
        return make_error_code(r);
    }
    std::error_code connect(std::string_view server, int flags = 0,
                            std::chrono::milliseconds limit = std::chrono::milliseconds::zero()) noexcept
    {
        return with_text(server, [&](const char *text) { return connect(text, flags, limit); });
    }

    /// The limit for each later request and for disconnecting (see
    /// kl_set_timeout); zero for none.
    std::error_code set_timeout(std::chrono::milliseconds limit) noexcept
    {
        return make_error_code(kl_set_timeout(handle_.get(), milliseconds(limit)));
    }

    /// The most bytes one response may have, its prompt included (see
    /// kl_set_reply_limit); 0 for no limit, and so is any size beyond what
    /// memory can hold.
    std::error_code set_reply_limit(std::size_t bytes) noexcept
    {
        return make_error_code(kl_set_reply_limit(handle_.get(), bytes));
    }

    /// Sends "quit" and closes; nothing when not connected.
    void disconnect() noexcept { handle_.reset(); }

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    kl_connection *get() const noexcept { return handle_.get(); }

    /// The power state of node; state is set only on success.
    std::error_code status(const char *node, power &state) noexcept
    {
        kl_power_state s = KL_POWER_UNKNOWN;
        const kl_result r = kl_node_status(handle_.get(), node, &s);
        if (r == KL_OK)
            state = static_cast<power>(s);
        return make_error_code(r);
    }
    std::error_code status(std::string_view node, power &state) noexcept
    {
        return node_call(node, [&](const char *text) { return status(text, state); });
    }

    std::error_code on(const char *node) noexcept { return make_error_code(kl_node_on(handle_.get(), node)); }
    std::error_code off(const char *node) noexcept { return make_error_code(kl_node_off(handle_.get(), node)); }
    std::error_code cycle(const char *node) noexcept { return make_error_code(kl_node_cycle(handle_.get(), node)); }
    std::error_code on(std::string_view node) noexcept
    {
        return node_call(node, [this](const char *text) { return on(text); });
    }
    std::error_code off(std::string_view node) noexcept
    {
        return node_call(node, [this](const char *text) { return off(text); });
    }
    std::error_code cycle(std::string_view node) noexcept
    {
        return node_call(node, [this](const char *text) { return cycle(text); });
    }

    /// The names of all nodes; names is replaced only on success.
    std::error_code nodes(node_list &names) noexcept
    {
        kl_node_iterator *it = nullptr;
        const kl_result r = kl_node_iterator_create(handle_.get(), &it);
        if (r == KL_OK)
            names.adopt(it);
        return make_error_code(r);
    }

    /// The state of each node of nodes (a name, a list or a range) in one
    /// request: the server's per-node lines in the order received (see
    /// kl_node_status_iterator_create). states is replaced on success, and
    /// also when the server ends the reply with errc::srv_command_errors or
    /// errc::srv_query_errors ("completed with errors"): then it holds the
    /// states that did come, and that code is returned. Otherwise it is
    /// left as it was.
    std::error_code statuses(const char *nodes, status_list &states) noexcept
    {
        kl_node_iterator *it = nullptr;
        const kl_result r = kl_node_status_iterator_create(handle_.get(), nodes, &it);
        if (it != nullptr)
            states.adopt(it);
        return make_error_code(r);
    }
    std::error_code statuses(std::string_view nodes, status_list &states) noexcept
    {
        return node_call(nodes, [&](const char *text) { return statuses(text, states); });
    }

private:
    // A limit as the C interface takes it: negative stays negative (and is
    // refused), more than an int holds is the most it holds.
    static int milliseconds(std::chrono::milliseconds limit) noexcept
    {
        if (limit.count() < 0)
            return -1;
        return limit.count() > INT_MAX ? INT_MAX : static_cast<int>(limit.count());
    }

    // call(text) with text as a C string: copied with a NUL at its end (on
    // the stack when short); errc::argument when it holds a NUL, which would
    // cut it short, and errc::memory when the copy cannot be made.
    template <typename Call>
    static std::error_code with_text(std::string_view text, Call call) noexcept
    {
        if (text.find('\0') != std::string_view::npos)
            return make_error_code(KL_ERR_ARGUMENT);
        char small[256];
        std::unique_ptr<char[]> large;
        char *copy = small;
        if (text.size() >= sizeof small) {
            large.reset(new (std::nothrow) char[text.size() + 1]);
            if (large == nullptr)
                return make_error_code(KL_ERR_MEMORY);
            copy = large.get();
        }
        if (!text.empty())
            std::memcpy(copy, text.data(), text.size());
        copy[text.size()] = '\0';
        return call(static_cast<const char *>(copy));
    }

    // A request with a node text: a missing handle is reported first, as
    // the C interface does.
    template <typename Call>
    std::error_code node_call(std::string_view node, Call call) noexcept
    {
        if (handle_ == nullptr)
            return make_error_code(KL_ERR_HANDLE);
        return with_text(node, call);
    }

    struct disconnect_handle {
        void operator()(kl_connection *c) const noexcept { kl_disconnect(c); }
    };
    std::unique_ptr<kl_connection, disconnect_handle> handle_;
};

}  // namespace kelvaron

#endif  // C++17
