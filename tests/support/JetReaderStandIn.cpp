// A stand-in for quorvane-jet-reader that fails the way a reader on a
// damaged file can: the tests point the loader (or a copy of the CLI) at it.
// QUORVANE_STANDIN_FAULT says how: "crash" aborts after the header, "hang"
// stops responding after the header, "garbage" sends a malformed frame.

#include "data/jet/JetReaderProtocol.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include <unistd.h>

namespace {

namespace P = JetReaderProtocol;

void frame(P::Frame kind, const std::string &payload)
{
    std::string bytes(1, char(kind));
    const auto size = std::uint32_t(payload.size());
    for (int i = 0; i < 4; ++i)
        bytes.push_back(char((size >> (8 * i)) & 0xff));
    bytes += payload;
    std::fwrite(bytes.data(), 1, bytes.size(), stdout);
}

} // namespace

int main()
{
    const char *fault = std::getenv("QUORVANE_STANDIN_FAULT");
    if (!fault)
        return 2;
    std::fwrite(P::magic, 1, sizeof P::magic, stdout);
    // The columns the search needs, as Jet text, 300 rows claimed: a header
    // the program takes, so that the fault comes after it.
    const char *columns[] = {"省份", "公司名称", "地址", "经营范围", "行业代码", "行业"};
    std::string header("\x2c\x01\0\0", 4);
    header += char(std::size(columns));
    header += std::string(3, '\0');
    for (const char *column : columns) {
        const std::string name(column);
        for (int i = 0; i < 4; ++i)
            header.push_back(char((name.size() >> (8 * i)) & 0xff));
        header += name;
        header.push_back('\x0a');
    }
    frame(P::Frame::Header, header);
    std::fflush(stdout);
    if (std::strcmp(fault, "crash") == 0)
        std::abort();
    if (std::strcmp(fault, "hang") == 0) {
        for (;;)
            pause();
    }
    if (std::strcmp(fault, "garbage") == 0) {
        frame(P::Frame::Row, std::string(3, '\xff'));
        std::fflush(stdout);
        return 0;
    }
    return 2;
}
