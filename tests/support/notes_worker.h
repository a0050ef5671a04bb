#pragma once

#include "core/http.h"
#include "services/github_notes_service.h"
#include "support/fake_peer.h"

#include <memory>

namespace Test {

// A loopback worker for the notes service and the client the service reaches it through;
// made fresh for each test function (the client goes first).
struct NotesWorker {
    FakePeer peer;
    std::unique_ptr<HttpClient> http = std::make_unique<HttpClient>();

    GitHubNotesService service(const QString &path, const QString &key) const
    {
        return GitHubNotesService({peer.url(path).toString(), key}, http.get());
    }
};

} // namespace Test
