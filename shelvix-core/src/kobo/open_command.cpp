#include "kobo/open_command.h"

#include "kobo/shell_quote.h"

namespace shelvix::kobo {

std::string koreader_open_command(std::string_view path) {
    const std::string word = shell_word(path);
    // printf, not echo: a path may begin with "-" or hold backslashes. The
    // start script gets no standard input: the runner's stays open, and a
    // script reading it would swallow the exit marker.
    return std::string("K=") + kKoreaderStartScript + "; [ -x \"$K\" ] || K=" + kKoreaderOtherStartScript +
           "; [ -f " + word + " ] || { printf 'not found: %s\\n' " + word + "; exit 1; }" +
           "; [ -x \"$K\" ] || { printf 'KOReader not found: %s\\n' \"$K\"; exit 1; }" +
           "; nohup \"$K\" " + word + " </dev/null >" + kKoreaderOpenLog + " 2>&1 &" +
           " sleep 1; ps | grep -E 'koreader|reader.lua' | head -n 5; printf 'launched: %s\\n' " + word;
}

}  // namespace shelvix::kobo
