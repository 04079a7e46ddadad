/*
 * Writes the help text to standard error, piece by piece and in a fixed order. Two of the pieces
 * come from the storage choice and the defaults from constants, so the listing follows both.
 * usage() returns normally and reports no failure itself; a caller such as runSubCommand() returns
 * the error.
 */
#include "cmd/server/commands.h"
#include "cmd/server/flag_defaults.h"
#include "cmd/server/store_choice.h"

#include <cstdio>
#include <string>

namespace tarnwick::cmd {

namespace {

// Passes the length because a string_view need not end in a zero byte, and fwrite() gives a
// percent sign no special meaning.
void write(std::string_view text) { std::fwrite(text.data(), 1, text.size(), stderr); }

// "(default "value")", as the flag listing writes a default.
std::string defaultNote(const char* value) { return std::string("(default \"") + value + "\")"; }

}  // namespace

void usage() {
    // The synopses are plain literals, so a new command or flag has to be added here by hand.
    write("Tarnwick server\n"
          "\n"
          "  tarnwick-server range set [--data DIR] <cidr>\n"
          "  tarnwick-server range show [--data DIR]\n"
          "  tarnwick-server serve [flags]\n"
          "  tarnwick-server nodes list [--data DIR] [--json]\n"
          "  tarnwick-server nodes remove [--data DIR] <node-id>\n"
          "  tarnwick-server nodes prune [--data DIR] --unseen DURATION [--dry-run]\n"
          "  tarnwick-server key show [--data DIR]\n"
          "  tarnwick-server key rotate [--data DIR]\n"
          "  tarnwick-server key create [--data DIR] [--uses N | --reusable] [--expires DURATION] [--ephemeral] "
          "[--note TEXT] [--json]\n"
          "  tarnwick-server key list [--data DIR] [--json]\n"
          "  tarnwick-server key revoke [--data DIR] <key-id>\n"
          "  tarnwick-server key disable [--data DIR]\n"
          "  tarnwick-server admin token create [--data DIR] [--note TEXT]\n"
          "  tarnwick-server admin token list [--data DIR] [--json]\n"
          "  tarnwick-server admin token revoke [--data DIR] <token-id>\n"
          "  tarnwick-server events [--data DIR] [--json] [--follow]\n");
    // This text lands between the events and version lines, so it must bring its own indentation
    // and closing line feed.
    write(StorageCommandsUsage);
    write("  tarnwick-server version\n");
    write(
        "\n"
        "Create the address range before starting. Every client that joins is\n"
        "assigned the next free address inside that range.\n"
        "\n"
        "  tarnwick-server range set 100.64.0.0/24\n"
        "  tarnwick-server serve --advertise 203.0.113.10\n"
        "\n"
        "Serve flags:\n");
    // Neighbouring literals without a plus are joined before the additions run. The temporary
    // string lives until write() returns, so the view into it stays valid.
    write("  --data DIR        state directory " + defaultNote(DefaultDataDir) + "\n" +
          "  --http ADDR       HTTP listen address " + defaultNote(DefaultHttpAddress) + "\n" +
          "  --relay ADDR      UDP relay listen address " + defaultNote(DefaultRelayAddress) + "\n" +
          "  --relay-auth MODE relay session frames: any (token or proof) or proof " + defaultNote(DefaultRelayAuth) +
          "\n" +
          "  --advertise HOST  host clients use to reach this server " + defaultNote(DefaultAdvertiseHost) + "\n" +
          "  --auth-key KEY    join key (default: TARNWICK_AUTH_KEY, or a saved key)\n"
          "  --auth-key-file FILE  join key from the first line of FILE (not with --auth-key)\n"
          "  --log-format FMT  event lines: logfmt or json " + defaultNote(DefaultLogFormat) + "\n" +
          "  --metrics ADDR    metrics and health listen address (default: off)\n"
          "  --admin ADDR      admin console and admin API listen address (default: off)\n");
    write(StorageFlagUsage);
    // Pushes the text out even where stderr has been given a buffer.
    std::fflush(stderr);
}

}  // namespace tarnwick::cmd
