// The XML reader on any bytes.
#include "FuzzReports.h"

#include "viewer/XmlReader.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size)
{
    // Built anew for each input, so no nodes or reader state carry over from an earlier one.
    ketra::viewer::ReceivedData received;
    ketra::viewer::ReadXmlDocument(
        std::string_view(reinterpret_cast<const char*>(data), size), received.Tree(), received.State());
    // Runs whatever tree the reader left, even an empty one.
    ketra::fuzz::ComposeAll(received);
    return 0;
}
