#include "presenter/serial_ports.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace kavro {

std::vector<TSerialPortEntry> ListSerialPorts(const std::string& byIdRoot)
{
    namespace fs = std::filesystem;
    std::vector<TSerialPortEntry> ports;
    std::error_code error;
    for (fs::directory_iterator entry(byIdRoot, error), end; !error && entry != end; entry.increment(error)) {
        const fs::path link = entry->path();
        std::string caption = link.filename().string();
        // The tty it leads to, when the link resolves (an adapter pulled out
        // a moment ago leaves none).
        std::error_code resolved;
        const fs::path target = fs::canonical(link, resolved);
        if (resolved)
            continue;
        caption += " (" + target.filename().string() + ")";
        ports.push_back({std::move(caption), link.string()});
    }
    std::sort(ports.begin(), ports.end(),
              [](const TSerialPortEntry& a, const TSerialPortEntry& b) { return a.caption < b.caption; });
    return ports;
}

} // namespace kavro
