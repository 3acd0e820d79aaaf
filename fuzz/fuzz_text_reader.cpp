// The text-form reader on any bytes; the first byte picks the code page.
#include "FuzzReports.h"

#include "viewer/TextReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    ketra::viewer::ReceivedData received;
    received.State().CodePage = static_cast<std::uint8_t>(data[0] % 7);
    ketra::viewer::ReadKetra1(std::string_view(reinterpret_cast<const char*>(data) + 1, size - 1),
        received.Tree(), received.State());
    ketra::fuzz::ComposeAll(received);
    return 0;
}
