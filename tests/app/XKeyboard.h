#pragma once

#include <QString>

#include <xcb/xcb.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <optional>

namespace kova::test {

// Keys pressed on the private X server for an application in another process, as its user
// presses them: the shown window of a title takes the input focus, as a window manager gives it
// on a click, and each key reaches it as a press and a release. The X server has no window
// manager, so without this the application's window is never the active one.
class XKeyboard {
public:
    // X keysyms of the keys the tests press.
    static constexpr std::uint32_t space = 0x20;
    static constexpr std::uint32_t tab = 0xff09;
    static constexpr std::uint32_t enter = 0xff0d;
    static constexpr std::uint32_t left = 0xff51;
    static constexpr std::uint32_t up = 0xff52;
    static constexpr std::uint32_t right = 0xff53;
    static constexpr std::uint32_t down = 0xff54;
    // Modifier masks.
    static constexpr std::uint16_t shift = XCB_MOD_MASK_SHIFT;
    static constexpr std::uint16_t control = XCB_MOD_MASK_CONTROL;
    static constexpr std::uint16_t alt = XCB_MOD_MASK_1;

    XKeyboard() : connection_(xcb_connect(nullptr, nullptr)) {
        if (xcb_connection_has_error(connection_) != 0) return;
        root_ = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    }
    ~XKeyboard() { xcb_disconnect(connection_); }
    XKeyboard(const XKeyboard&) = delete;
    XKeyboard& operator=(const XKeyboard&) = delete;

    bool connected() const { return root_ != XCB_NONE; }

    // Gives the input focus to the shown top-level window titled `title`; false if there is none.
    bool focus(const QString& title) {
        window_ = find(title);
        if (window_ == XCB_NONE) return false;
        xcb_set_input_focus(connection_, XCB_INPUT_FOCUS_POINTER_ROOT, window_, XCB_CURRENT_TIME);
        return roundTrip();
    }

    // Presses and releases the key of `keysym` in the focused window, `modifiers` held.
    bool press(std::uint32_t keysym, std::uint16_t modifiers = 0) {
        const std::optional<xcb_keycode_t> code = keycode(keysym);
        if (window_ == XCB_NONE || !code) return false;
        for (const std::uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
            xcb_key_press_event_t event{};
            event.response_type = type;
            event.detail = *code;
            event.time = XCB_CURRENT_TIME;
            event.root = root_;
            event.event = window_;
            event.child = XCB_NONE;
            event.state = modifiers;
            event.same_screen = 1;
            xcb_send_event(connection_, 0, window_,
                           type == XCB_KEY_PRESS ? XCB_EVENT_MASK_KEY_PRESS : XCB_EVENT_MASK_KEY_RELEASE,
                           reinterpret_cast<const char*>(&event));
        }
        return roundTrip();
    }

private:
    template <typename T>
    using Reply = std::unique_ptr<T, decltype(&std::free)>;

    bool roundTrip() {
        Reply<xcb_get_input_focus_reply_t> reply(
            xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr), &std::free);
        return reply != nullptr;
    }

    xcb_atom_t atom(const char* name) {
        Reply<xcb_intern_atom_reply_t> reply(
            xcb_intern_atom_reply(
                connection_,
                xcb_intern_atom(connection_, 0, static_cast<std::uint16_t>(std::strlen(name)), name),
                nullptr),
            &std::free);
        return reply ? reply->atom : XCB_NONE;
    }

    xcb_window_t find(const QString& title) {
        const xcb_atom_t name = atom("_NET_WM_NAME");
        Reply<xcb_query_tree_reply_t> tree(
            xcb_query_tree_reply(connection_, xcb_query_tree(connection_, root_), nullptr), &std::free);
        if (!tree) return XCB_NONE;
        const xcb_window_t* children = xcb_query_tree_children(tree.get());
        for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
            Reply<xcb_get_window_attributes_reply_t> attributes(
                xcb_get_window_attributes_reply(connection_,
                                                xcb_get_window_attributes(connection_, children[i]), nullptr),
                &std::free);
            if (!attributes || attributes->map_state != XCB_MAP_STATE_VIEWABLE) continue;
            Reply<xcb_get_property_reply_t> property(
                xcb_get_property_reply(
                    connection_,
                    xcb_get_property(connection_, 0, children[i], name, XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
                    nullptr),
                &std::free);
            if (!property) continue;
            const QString shown =
                QString::fromUtf8(static_cast<const char*>(xcb_get_property_value(property.get())),
                                  xcb_get_property_value_length(property.get()));
            if (shown == title) return children[i];
        }
        return XCB_NONE;
    }

    std::optional<xcb_keycode_t> keycode(std::uint32_t keysym) {
        const xcb_setup_t* setup = xcb_get_setup(connection_);
        const int count = setup->max_keycode - setup->min_keycode + 1;
        Reply<xcb_get_keyboard_mapping_reply_t> mapping(
            xcb_get_keyboard_mapping_reply(
                connection_,
                xcb_get_keyboard_mapping(connection_, setup->min_keycode, static_cast<std::uint8_t>(count)),
                nullptr),
            &std::free);
        if (!mapping) return std::nullopt;
        const xcb_keysym_t* keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        const int perKey = mapping->keysyms_per_keycode;
        // The key whose unshifted symbol it is.
        for (int key = 0; key < count; ++key)
            if (keysyms[key * perKey] == keysym) return static_cast<xcb_keycode_t>(setup->min_keycode + key);
        return std::nullopt;
    }

    xcb_connection_t* connection_;
    xcb_window_t root_ = XCB_NONE;
    xcb_window_t window_ = XCB_NONE;
};

}  // namespace kova::test
