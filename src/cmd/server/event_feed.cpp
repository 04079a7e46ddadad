/*
 * Formats events from the log as text lines, either the kept ones at once or as a feed that is
 * drained by repeated calls to take.
 */
#include "cmd/server/event_feed.h"

namespace tarnwick::cmd {

namespace {

events::Format formatOf(bool json) { return json ? events::Format::Json : events::Format::Logfmt; }

class EventFeed : public control::LineFeed {
public:
    EventFeed(std::unique_ptr<events::Follower> follower, bool json)
        : follower_(std::move(follower)), format_(formatOf(json)) {}

    // Joins whatever the follower hands over into one text, each line ended by a newline; with no
    // events the text is empty.
    std::string take() override {
        std::string lines;
        for (const events::Event& e : follower_->take()) {
            lines += events::formatLine(e, format_, /*withTime=*/true);
            lines += '\n';
        }
        return lines;
    }

private:
    std::unique_ptr<events::Follower> follower_;
    const events::Format format_;
};

}  // namespace

std::vector<std::string> keptEventLines(const events::Log& log, bool json) {
    std::vector<std::string> lines;
    for (const events::Event& e : log.recent()) lines.push_back(events::formatLine(e, formatOf(json), true));
    return lines;
}

// The follower starts with the kept events, so no separate call to keptEventLines is needed.
std::unique_ptr<control::LineFeed> eventFeed(events::Log& log, bool json) {
    return std::make_unique<EventFeed>(log.follow(/*withKept=*/true), json);
}

}  // namespace tarnwick::cmd
