/*
 * Asks the user about an update with GTK dialogs while the updater's worker thread waits.
 * askToInstall, on the worker, creates a shared Question, records it as pending_, posts
 * showQuestion to the main thread's queue, and then blocks until the question holds an answer.
 * That answer comes through answerOnce from the dialog's response, from cancel, or from a missing
 * display. The dialog pointer is touched only on the main thread, so cancel answers at once but
 * posts the closing of the dialog there.
 */
#include "platform/updater/GtkPresenter.h"

#include "platform/log/Log.h"
#include "platform/ui/MessageQueue.h"

#include <gtk/gtk.h>

#include <condition_variable>
#include <optional>

namespace platform::updater {

struct GtkPresenter::Question {
    AppcastItem update;
    std::string currentVersion;
    std::mutex mutex;
    std::condition_variable answered;
    std::optional<UpdateChoice> answer;
    GtkWidget* dialog = nullptr;  // main thread only

    void answerOnce(UpdateChoice choice) {
        {
            std::lock_guard lock(mutex);
            // The first answer wins, so a late response after a cancel, or a second cancel,
            // changes nothing.
            if (answer) return;
            answer = choice;
        }
        answered.notify_all();
    }
};

namespace {

using QuestionPtr = std::shared_ptr<GtkPresenter::Question>;
constexpr int kResponseSkip = 1;

// Runs when the signal handler is freed with the dialog, and releases the heap copy of the shared
// pointer that the handler held.
void freeClosureQuestion(gpointer data, GClosure*) { delete static_cast<QuestionPtr*>(data); }

void onResponse(GtkDialog* dialog, gint response, gpointer data) {
    auto& question = *static_cast<QuestionPtr*>(data);
    // Cleared before destroying, so that a later closeQuestion finds no dialog to destroy a second
    // time.
    question->dialog = nullptr;
    if (response == GTK_RESPONSE_ACCEPT) question->answerOnce(UpdateChoice::install);
    else if (response == kResponseSkip) question->answerOnce(UpdateChoice::skip);
    else question->answerOnce(UpdateChoice::later);
    gtk_widget_destroy(GTK_WIDGET(dialog));
}

void showQuestion(const QuestionPtr& question) {
    {
        std::lock_guard lock(question->mutex);
        if (question->answer) return;  // cancelled before the main loop got here
    }
    // Without a display no dialog can appear, so the question is answered later instead of leaving
    // the worker blocked.
    if (!gdk_display_get_default()) {
        LOG_WARNING << "No display for the update dialog";
        question->answerOnce(UpdateChoice::later);
        return;
    }
    // Feed texts go in as plain text, never as markup.
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_QUESTION,
                                               GTK_BUTTONS_NONE, "%s", "A new version is available");
    // The texts are passed as %s arguments, so a percent sign in a feed title or version is not
    // read as a format directive.
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "Version %s is available (you have %s).\n%s",
                                             question->update.shortVersion.c_str(),
                                             question->currentVersion.c_str(), question->update.title.c_str());
    gtk_dialog_add_buttons(GTK_DIALOG(dialog), "Skip this version", kResponseSkip, "Remind me later",
                           GTK_RESPONSE_CANCEL, "Install update", GTK_RESPONSE_ACCEPT, nullptr);
    gtk_dialog_set_default_response(GTK_DIALOG(dialog), GTK_RESPONSE_ACCEPT);
    gtk_window_set_title(GTK_WINDOW(dialog), "Software update");
    gtk_window_set_keep_above(GTK_WINDOW(dialog), TRUE);
    question->dialog = dialog;
    // The handler gets its own heap-held shared pointer, freed by freeClosureQuestion, so the
    // Question stays valid as long as the dialog can respond.
    g_signal_connect_data(dialog, "response", G_CALLBACK(onResponse), new QuestionPtr(question), &freeClosureQuestion,
                          GConnectFlags(0));
    gtk_widget_show_all(dialog);
    gtk_window_present(GTK_WINDOW(dialog));
}

void closeQuestion(const QuestionPtr& question) {
    if (question->dialog) {
        GtkWidget* dialog = question->dialog;
        question->dialog = nullptr;
        gtk_widget_destroy(dialog);
    }
}

void showFailureDialog(const std::string& message) {
    if (!gdk_display_get_default()) return;
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_DESTROY_WITH_PARENT, GTK_MESSAGE_ERROR,
                                               GTK_BUTTONS_CLOSE, "%s", "The update could not be installed");
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", message.c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), "Software update");
    g_signal_connect(dialog, "response", G_CALLBACK(gtk_widget_destroy), nullptr);
    gtk_widget_show_all(dialog);
}

}  // namespace

// Answers any pending question with later, so a worker blocked in askToInstall can return.
GtkPresenter::~GtkPresenter() { cancel(); }

UpdateChoice GtkPresenter::askToInstall(const AppcastItem& update, const std::string& currentVersion) {
    auto question = std::make_shared<Question>();
    question->update = update;
    question->currentVersion = currentVersion;
    {
        std::lock_guard lock(mutex_);
        pending_ = question;
    }
    platform::ui::MessageQueue::main().postFunction([question] { showQuestion(question); });
    UpdateChoice choice;
    {
        std::unique_lock lock(question->mutex);
        question->answered.wait(lock, [&] { return question->answer.has_value(); });
        choice = *question->answer;
    }
    std::lock_guard lock(mutex_);
    // cancel may already have taken the pending question; only this question is cleared, never
    // another.
    if (pending_ == question) pending_.reset();
    return choice;
}

void GtkPresenter::showFailure(const std::string& message) {
    platform::ui::MessageQueue::main().postFunction([message] { showFailureDialog(message); });
}

void GtkPresenter::cancel() {
    std::shared_ptr<Question> question;
    {
        std::lock_guard lock(mutex_);
        // Taken out under the lock, so repeated or concurrent calls cancel a question only once.
        question = std::move(pending_);
    }
    if (!question) return;
    question->answerOnce(UpdateChoice::later);
    // The dialog may be touched only on the main thread, and closeQuestion does nothing when no
    // dialog was shown.
    platform::ui::MessageQueue::main().postFunction([question] { closeQuestion(question); });
}

}  // namespace platform::updater
