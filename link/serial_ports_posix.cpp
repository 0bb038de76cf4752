#include "link/serial_ports.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <system_error>
#include <tuple>

#include "link/ftdi_adapters.h"
#include "link/usb_sysfs.h"

namespace kavro {

namespace {

namespace fs = std::filesystem;

// The by-id links by the tty they lead to ("ttyUSB0" -> its link); a link
// that leads nowhere (an adapter pulled out a moment ago) is left out.
std::map<std::string, fs::path> ByIdLinks(const std::string& root)
{
    std::map<std::string, fs::path> links;
    std::error_code error;
    for (fs::directory_iterator entry(root, error), end; !error && entry != end; entry.increment(error)) {
        std::error_code resolved;
        const fs::path target = fs::canonical(entry->path(), resolved);
        if (!resolved)
            links.emplace(target.filename().string(), entry->path());
    }
    return links;
}

// A serial-core port reports its UART type; 0 is none (a ttyS the kernel
// reserves without hardware behind it).
bool HasNoUart(const fs::path& ttyDir)
{
    std::ifstream type(ttyDir / "type");
    int value = -1;
    return type >> value && value == 0;
}

// "ttyS10" as ("ttyS", 10): numbers in their order, not the text's.
std::tuple<std::string, long, std::string> SortKey(const std::string& name)
{
    std::size_t digits = name.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(name[digits - 1])))
        --digits;
    const long number = digits < name.size() ? std::stol(name.substr(digits)) : -1;
    return {name.substr(0, digits), number, name};
}

} // namespace

std::vector<TSerialPortEntry> ListSerialPorts(const TSerialPortRoots& roots)
{
    const std::map<std::string, fs::path> links = ByIdLinks(roots.byId);
    std::vector<std::pair<std::tuple<std::string, long, std::string>, TSerialPortEntry>> found;
    std::error_code error;
    const fs::path ttys = fs::path(roots.sysfs) / "class" / "tty";
    for (fs::directory_iterator entry(ttys, error), end; !error && entry != end; entry.increment(error)) {
        const std::string name = entry->path().filename().string();
        // Consoles and pseudo-terminals have no device behind them.
        const std::optional<TTtyDevice> tty = TtyDeviceOf("/dev/" + name, roots.sysfs);
        if (!tty || HasNoUart(entry->path()))
            continue;
        TSerialPortEntry port;
        port.driver = tty->driver;
        if (tty->usb) {
            port.adapter = !tty->usb->productName.empty() ? tty->usb->productName
                                                          : "USB " + tty->usb->vendor + ":" + tty->usb->product;
            port.ftdiBitBang = HasSyncBitBang(*tty->usb);
        }
        const auto link = links.find(name);
        port.device = link != links.end() ? link->second.string() : "/dev/" + name;
        port.caption = name + (port.adapter.empty() ? "" : " – " + port.adapter);
        found.emplace_back(SortKey(name), std::move(port));
    }
    std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<TSerialPortEntry> ports;
    for (auto& [key, port] : found)
        ports.push_back(std::move(port));
    return ports;
}

} // namespace kavro
