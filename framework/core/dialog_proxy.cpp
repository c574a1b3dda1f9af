/*
 * Passes dialog requests on to the backend's own dialog service on the main thread. Each request
 * travels as a pair of closures, one that shows the dialog and one that answers as if the user had
 * cancelled, with false or no path. The second runs when there is no backend or the work cannot be
 * handed over.
 */
#include <functional>
#include <memory>

#include "framework/core/app_core.h"

namespace quillora::framework::detail {

namespace {

class DialogProxy final : public DialogService {
 public:
  DialogProxy(AppCore& core, std::function<Backend*()> backend) : core_(core), backend_(std::move(backend)) {}

  void show_message(MessageDialog dialog, Confirmed done) override {
    // Both closures keep their own copy of `done`, since showing the dialog moves its copy away.
    forward([dialog = std::move(dialog), done](DialogService& service) mutable {
      service.show_message(std::move(dialog), std::move(done));
    }, [done] { done(false); });
  }
  void pick_file(FileDialog dialog, Picked done) override {
    forward([dialog = std::move(dialog), done](DialogService& service) mutable {
      service.pick_file(std::move(dialog), std::move(done));
    }, [done] { done(std::nullopt); });
  }
  void pick_folder(FileDialog dialog, Picked done) override {
    forward([dialog = std::move(dialog), done](DialogService& service) mutable {
      service.pick_folder(std::move(dialog), std::move(done));
    }, [done] { done(std::nullopt); });
  }
  void save_file(FileDialog dialog, Picked done) override {
    forward([dialog = std::move(dialog), done](DialogService& service) mutable {
      service.save_file(std::move(dialog), std::move(done));
    }, [done] { done(std::nullopt); });
  }

 private:
  void forward(std::function<void(DialogService&)> show, const std::function<void()>& cancelled) {
    // The backend is looked up when the work runs, not when it is asked for; `this` is captured
    // bare, so the proxy must outlive that work.
    auto shown = core_.run_on_main([this, show = std::move(show), cancelled] {
      if (Backend* backend = backend_()) {
        show(backend->dialogs());
      } else {
        cancelled();
      }
    });
    // Here the answer comes on the calling thread, before the request returns.
    if (!shown) cancelled();
  }

  AppCore& core_;
  std::function<Backend*()> backend_;
};

}  // namespace

std::unique_ptr<DialogService> make_dialog_proxy(AppCore& core, std::function<Backend*()> backend) {
  return std::make_unique<DialogProxy>(core, std::move(backend));
}

}  // namespace quillora::framework::detail
