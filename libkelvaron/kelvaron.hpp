// C++ layer over libkelvaron's C interface (kelvaron.h), header only.
//
// kelvaron::connection owns a connection handle and disconnects in its
// destructor; kelvaron::node_list owns a node iterator and walks it in a
// range-based for loop as std::string_view names. Results are std::error_code
// values: a library or server result r is {r, kelvaron::category()}, whose
// message() is kl_strerror's, except that KL_ERR_SYSTEM is reported as the
// errno of the failed read or write in std::system_category(), taken at once
// so that later calls cannot change it. Nothing here throws.
//
//     kelvaron::connection c;
//     if (std::error_code ec = c.connect("ctl1:10101")) { report(ec.message()); }
//     kelvaron::node_list nodes;
//     if (!c.nodes(nodes))
//         for (std::string_view name : nodes) { ... }
#pragma once

#include "kelvaron.h"

#include <cerrno>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace kelvaron {

/// The error category of libkelvaron's result codes.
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
    };
    static const result_category instance;
    return instance;
}

/// The std::error_code for a result of the C interface (errno for a system
/// failure, read now).
inline std::error_code make_error_code(int result) noexcept
{
    if (result == KL_ERR_SYSTEM)
        return {errno, std::system_category()};
    return {result, category()};
}

enum class power { unknown = KL_POWER_UNKNOWN, off = KL_POWER_OFF, on = KL_POWER_ON };

/// The names of the server's nodes at one moment; needs no connection.
class node_list {
public:
    struct sentinel {};
    class iterator {
    public:
        using value_type = std::string_view;
        using difference_type = std::ptrdiff_t;
        using iterator_concept = std::input_iterator_tag;

        iterator() = default;
        explicit iterator(kl_node_iterator *it) : it_(it), name_(it ? kl_node_next(it) : nullptr) {}
        std::string_view operator*() const { return name_; }
        iterator &operator++()
        {
            name_ = kl_node_next(it_);
            return *this;
        }
        void operator++(int) { ++*this; }
        friend bool operator==(const iterator &i, sentinel) { return i.name_ == nullptr; }

    private:
        kl_node_iterator *it_ = nullptr;
        const char *name_ = nullptr;
    };

    /// Starts a walk from the first name (an earlier walk ends).
    iterator begin()
    {
        if (handle_)
            kl_node_iterator_reset(handle_.get());
        return iterator(handle_.get());
    }
    sentinel end() const { return {}; }

    kl_node_iterator *get() const noexcept { return handle_.get(); }

private:
    friend class connection;
    struct destroy {
        void operator()(kl_node_iterator *it) const noexcept { kl_node_iterator_destroy(it); }
    };
    std::unique_ptr<kl_node_iterator, destroy> handle_;
};

/// One connection to the server; movable, not copyable.
class connection {
public:
    connection() = default;

    /// Connects (see kl_connect), ending any connection held before.
    std::error_code connect(const char *server = nullptr, int flags = 0) noexcept
    {
        kl_connection *made = nullptr;
        const int r = kl_connect(server, nullptr, &made, flags);
        if (r != KL_OK)
            return make_error_code(r);
        handle_.reset(made);
        return {};
    }

    /// Sends "quit" and closes; nothing when not connected.
    void disconnect() noexcept { handle_.reset(); }

    explicit operator bool() const noexcept { return handle_ != nullptr; }
    kl_connection *get() const noexcept { return handle_.get(); }

    /// The power state of node; state is set only on success.
    std::error_code status(const char *node, power &state) noexcept
    {
        kl_power_state s = KL_POWER_UNKNOWN;
        const int r = kl_node_status(handle_.get(), node, &s);
        if (r == KL_OK)
            state = static_cast<power>(s);
        return make_error_code(r);
    }
    std::error_code on(const char *node) noexcept { return make_error_code(kl_node_on(handle_.get(), node)); }
    std::error_code off(const char *node) noexcept { return make_error_code(kl_node_off(handle_.get(), node)); }
    std::error_code cycle(const char *node) noexcept { return make_error_code(kl_node_cycle(handle_.get(), node)); }

    /// The names of all nodes; names is replaced only on success.
    std::error_code nodes(node_list &names) noexcept
    {
        kl_node_iterator *it = nullptr;
        const int r = kl_node_iterator_create(handle_.get(), &it);
        if (r == KL_OK)
            names.handle_.reset(it);
        return make_error_code(r);
    }

private:
    struct disconnect_handle {
        void operator()(kl_connection *c) const noexcept { kl_disconnect(c); }
    };
    std::unique_ptr<kl_connection, disconnect_handle> handle_;
};

}  // namespace kelvaron
