#include "wizard/wizard_password.h"

#include <qt6keychain/keychain.h>

#include <QEventLoop>
#include <QTimer>

#include "toolkit/tk_trace.h"

namespace {
// The secret's service and key names in the store.
constexpr const char* service_name = "Tablomat";
constexpr const char* password_key = "mysql password";
// How long a store may take to answer before the password counts as not kept.
constexpr int answer_milliseconds = 5000;

// Runs a job and waits for its end, or for the time limit. True when it ended without error.
bool run_job(QKeychain::Job& job) {
    job.setAutoDelete(false);
    // Never the plain-file fallback: a password in a readable file is what this avoids.
    job.setInsecureFallback(false);
    job.setKey(password_key);
    QEventLoop loop;
    bool b_ended = false;
    QObject::connect(&job, &QKeychain::Job::finished, &loop, [&] {
        b_ended = true;
        loop.quit();
    });
    QTimer::singleShot(answer_milliseconds, &loop, &QEventLoop::quit);
    job.start();
    if (!b_ended) loop.exec();
    if (!b_ended) {
        tk_trace(2, "secret store: no answer");
        return false;
    }
    if (job.error() != QKeychain::NoError) {
        tk_trace(2, "secret store: %s", job.errorString().toUtf8().constData());
        return false;
    }
    return true;
}
}  // namespace

wizard_password_store::~wizard_password_store() = default;

std::optional<std::string> keychain_password_store::read() {
    QKeychain::ReadPasswordJob job(service_name);
    if (!run_job(job)) return std::nullopt;
    return job.textData().toStdString();
}

bool keychain_password_store::write(const std::string& password) {
    if (password.empty()) {
        QKeychain::DeletePasswordJob job(service_name);
        return run_job(job);
    }
    QKeychain::WritePasswordJob job(service_name);
    job.setTextData(QString::fromStdString(password));
    return run_job(job);
}
