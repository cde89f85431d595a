#include "product/application.hpp"

#include <optional>
#include <string>

#include "builtin_config.hpp"
#include "platform/file.hpp"
#include "platform/process.hpp"
#include "platform/signals.hpp"
#include "platform/standard_streams.hpp"
#include "shell/instance_server.hpp"
#include "product/single_instance.hpp"
#include "product/startup.hpp"
#include "product/supervisor/stop.hpp"
#include "product/splash/failure_display.hpp"
#include "product/user_texts.hpp"

namespace brevix {

namespace {

[[noreturn]] void fail_fatally(std::string_view message) {
    platform::write_diagnostic(message);
    platform::close_diagnostics();
    shell::exit_process(fatal_exit_status);
}

}  // namespace

void run_application(shell::SetupHook setup) {
    // Before the first line and the first thread, and before the keeper is forked, so that
    // every line of every layer and process carries it.
    platform::set_diagnostic_prefix(texts::diagnostic_prefix);
    // Before anything opens a file, so that none takes the place of a closed standard stream.
    platform::ensure_standard_streams();
    platform::keep_inherited_descriptors_from_children();

    auto context = make_builtin_context();
    if (!context) {
        fail_fatally("failed to create the built-in context: " + context.error().message);
    }
    // Before any backend is looked for or any window made; held in this frame, which is never
    // left, so that the claim lasts through every way of ending. Without a data folder the
    // window shell cannot be built either, and says so in its own start-up failure.
    std::optional<platform::InstanceClaim> claim;
    if (auto data_folder = shell::web_data_folder(context->config.identity.identifier)) {
        if (auto made = platform::make_private_folder(*data_folder); !made) {
            fail_fatally("cannot create the web data folder " + data_folder->string() + ": " +
                         made.error().message);
        }
        auto claimed = claim_or_hand_over(*data_folder);
        if (!claimed) {
            fail_fatally("cannot claim the one instance: " + claimed.error().message);
        }
        claim = std::move(*claimed);
    }

    prepare_leftover_report();
    // While the process has one thread: the keeper is forked here.
    if (auto contained = platform::start_process_containment(); !contained) {
        fail_fatally(contained.error().message);
    }
    if (auto handled = platform::end_children_before_termination(backend_stop_limit); !handled) {
        fail_fatally(handled.error().message);
    }
    // Diagnostics go to whatever standard error the parent gave; a closed one must not end us.
    platform::ignore_broken_pipes();

    shell::Builder builder;
    builder
        .setup([&claim, setup = std::move(setup)](const shell::App& app) -> Result<void> {
            // Later starts are answered from the moment a window exists to bring forward.
            if (claim) {
                if (auto served = shell::serve_instance_channel(app, *claim, present_live_window);
                    !served) {
                    return served;
                }
            }
            return setup(app);
        })
        .on_window_event(handle_window_event);

    const auto status = builder.run(std::move(*context));
    if (!status) {
        fail_fatally(status.error().message);
    }
    shell::exit_process(*status);
}

}  // namespace brevix
