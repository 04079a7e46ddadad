/*
 * Builds and reads errors as chains of shared nodes. Each factory fills a new node and hands it
 * over as const, so copies of an Error can share it. Wrapping puts a node with the finished
 * message in front of the old chain, and the lookups walk from the outermost node inwards.
 */
#include "errs/error.h"

namespace tarnwick::errs {

Error Error::of(const Kind& kind) {
    auto node = std::make_shared<Node>();
    node->message = std::string(kind.message);
    // The address is kept, not a copy, so a Kind must outlive the errors made from it.
    node->kind = &kind;
    return Error(std::move(node));
}

Error Error::of(const Kind& kind, std::string message) {
    auto node = std::make_shared<Node>();
    node->message = std::move(message);
    node->kind = &kind;
    return Error(std::move(node));
}

Error Error::make(std::string message) {
    auto node = std::make_shared<Node>();
    node->message = std::move(message);
    return Error(std::move(node));
}

Error Error::system(std::error_code code, std::string_view context) {
    auto node = std::make_shared<Node>();
    std::string text = code.message();
    // Lowered so that the system's text reads on after the context prefix.
    if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    node->message = context.empty() ? text : std::string(context) + ": " + text;
    node->code = code;
    return Error(std::move(node));
}

Error Error::wrapTexts(std::string_view format, std::span<const std::string_view> texts) const {
    auto node = std::make_shared<Node>();
    const std::string& inner = message();
    std::size_t nextText = 0;
    // WrapFormat let through only "%w" and "%s" after a '%', and one "%s"
    // per text.
    for (std::size_t i = 0; i < format.size(); ++i) {
        if (format[i] == '%' && i + 1 < format.size()) {
            // "no join key ID %s" with "k1" gives "no join key ID k1". Inserted text is not
            // scanned again, so a '%' in it stays.
            node->message += format[i + 1] == 'w' ? std::string_view(inner) : texts[nextText++];
            ++i;
        } else {
            node->message += format[i];
        }
    }
    // The cause is linked even when the format has no "%w", so is() and systemCode() still reach
    // it.
    node->cause = node_;
    return Error(std::move(node));
}

const std::string& Error::message() const {
    // Static because the function returns a reference, which must stay valid for an empty error
    // too.
    static const std::string empty;
    return node_ ? node_->message : empty;
}

bool Error::is(const Kind& kind) const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
        if (n->kind == &kind) return true;
    }
    return false;
}

std::error_code Error::systemCode() const {
    for (const Node* n = node_.get(); n != nullptr; n = n->cause.get()) {
        // A zero code tests false and is passed over; the outermost nonzero one wins.
        if (n->code) return n->code;
    }
    return {};
}

}  // namespace tarnwick::errs
