#pragma once

#include "core/http.h"
#include "services/github_notes_service.h"
#include "support/fake_peer.h"

namespace Test {

// A loopback worker for the notes service and the client the service reaches it through;
// made fresh for each test function (the client goes first).
struct NotesWorker {
    FakePeer peer;
    HttpClient http;

    GitHubNotesService service(const QString &path, const QString &key)
    {
        return GitHubNotesService({peer.url(path).toString(), key}, &http);
    }
};

} // namespace Test
