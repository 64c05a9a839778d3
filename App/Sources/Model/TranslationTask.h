// Hands the model a translation session for its language pair, as the platform's translation
// task does for a view: once when attached, then for every new or invalidated configuration.
#pragma once

#include <QObject>
#include <memory>

namespace quibrant {

class AppModel;
class ModelTask;

// The control panel owns one for as long as it is shown. Each hand-over reads the settings' pair
// at that moment, makes a session for it with the model's services and cancels the task of the
// previous hand-over; destroying the hook cancels the last one.
class TranslationTask : public QObject {
  Q_OBJECT

 public:
  explicit TranslationTask(AppModel& model, QObject* parent = nullptr);
  ~TranslationTask() override;

 private:
  void handOver();

  AppModel& model_;
  std::shared_ptr<ModelTask> task_;
};

}  // namespace quibrant
