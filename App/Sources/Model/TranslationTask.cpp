/*
 * Keeps one model translation task per language pair. Construction hands over at once, each
 * configuration change cancels the old task before asking for the next, and destruction cancels
 * the last.
 */
#include "Model/TranslationTask.h"

#include "Model/AppModel.h"
#include "Services/Settings.h"

namespace quibrant {

TranslationTask::TranslationTask(AppModel& model, QObject* parent)
    : QObject(parent), model_(model) {
  connect(&model_, &AppModel::translationConfigurationChanged, this, &TranslationTask::handOver);
  handOver();
}

TranslationTask::~TranslationTask() {
  if (task_) task_->cancel();
}

void TranslationTask::handOver() {
  if (task_) task_->cancel();
  const AppLanguage source = model_.settings().sourceLanguage();
  const AppLanguage target = model_.settings().targetLanguage();
  task_ = model_.prepareTranslation(model_.makeTranslationSession(source, target), source, target);
}

}  // namespace quibrant
