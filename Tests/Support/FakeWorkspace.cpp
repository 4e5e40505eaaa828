/*
 * Records the URL and runs onOpen only when opening succeeds. When holdAnswers is set the answer
 * is stored, even an empty one; otherwise it is called at once.
 */
#include "Support/FakeWorkspace.h"

void FakeWorkspace::openUrl(const QUrl& url, OpenAnswer answer) {
    opened.append(url);
    if (succeeds && onOpen)
        onOpen(url);
    if (holdAnswers)
        answers.append(std::move(answer));
    else if (answer)
        answer(succeeds);
}
