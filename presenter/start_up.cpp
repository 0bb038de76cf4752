/*
 * Builds the main window, and builds it again for as long as the kit is what fails and the
 * settings window saves. The wrapped factory notes the kit's failures, since build's exception
 * alone does not tell where it came from.
 */
#include "presenter/start_up.h"

#include "core/interrupt.h"
#include "core/messages.h"
#include "link/kit_interface.h"
#include "session/kit_lines.h"

namespace kavro {

bool StartMainWindow(const TKitFactory& kitFactory, const TStartUpSteps& steps)
{
    for (;;) {
        bool kitFailed = false;
        const TKitFactory watched = [&]() -> std::unique_ptr<TLORMAKITInterface> {
            try {
                std::unique_ptr<TLORMAKITInterface> kit = kitFactory();
                RequireKitLines(*kit);
                return kit;
            } catch (const TInterrupted&) {
                // An interrupt leaves the flag alone; the outer handler ends the start-up without
                // a box.
                throw;
            } catch (const std::exception&) {
                kitFailed = true;
                throw;
            }
        };
        try {
            steps.build(watched);
            return true;
        } catch (const TInterrupted&) {
            return false;
        } catch (const std::exception& e) {
            if (!kitFailed) {
                steps.showError(std::current_exception());
                return false;
            }
            if (!steps.offerSettings(WithFullStop(e.what())) || !steps.runSettings())
                return false;
        }
    }
}

} // namespace kavro
