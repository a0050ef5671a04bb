#include "support/fake_worker.h"

#include "core/errors.h"

#include <algorithm>

namespace {

const Json &fakeWorkerMember(const Json &document, const std::string &name)
{
    static const Json absent;
    const auto it = document.find(name);
    return it == document.end() ? absent : *it;
}

bool fakeWorkerConditionHolds(const Json &document, const std::string &name, const Json &condition)
{
    const bool present = document.contains(name);
    const Json &value = fakeWorkerMember(document, name);
    const bool operators = condition.is_object() && !condition.empty() && condition.begin().key().starts_with('$');
    if (!operators)
        return value == condition;
    for (const auto &[op, argument] : condition.items()) {
        if (op == "$in") {
            if (!argument.is_array() || std::find(argument.begin(), argument.end(), value) == argument.end())
                return false;
        } else if (op == "$exists") {
            if (present != (argument == Json(true)))
                return false;
        } else {
            throw FormatError(QStringLiteral("operator %1 is not served here").arg(toQString(op)));
        }
    }
    return true;
}

} // namespace

FakeWorker::FakeWorker(QString apiKey) : m_apiKey(std::move(apiKey))
{
    m_peer.on("POST", QStringLiteral("/worker"), [this](const FakeRequest &request) { return handle(request); });
}

Json FakeWorker::document(qint64 id) const
{
    for (const Json &d : documents)
        if (fakeWorkerMember(d, "id") == Json(id))
            return d;
    return Json();
}

bool FakeWorker::matches(const Json &document, const Json &filter)
{
    if (!filter.is_object())
        return false;
    for (const auto &[name, condition] : filter.items()) {
        if (name == "$and" || name == "$or") {
            const auto holds = [&document](const Json &part) { return matches(document, part); };
            const bool ok = name == "$and" ? std::all_of(condition.begin(), condition.end(), holds)
                                           : std::any_of(condition.begin(), condition.end(), holds);
            if (!ok)
                return false;
        } else if (!fakeWorkerConditionHolds(document, name, condition)) {
            return false;
        }
    }
    return true;
}

FakeResponse FakeWorker::handle(const FakeRequest &request)
{
    if (QString::fromUtf8(request.header("X-Api-Key")) != m_apiKey)
        return FakeResponse::json({{"error", "Unauthorized"}}, 401);
    Json body;
    try {
        body = request.json();
        const std::string action = body.value("action", std::string());
        const Json filter = body.value("filter", Json::object());
        std::vector<size_t> found;
        for (size_t i = 0; i < documents.size(); ++i)
            if (matches(documents[i], filter))
                found.push_back(i);

        if (action == "find" || action == "findOne") {
            Json out = Json::array();
            for (size_t i : found)
                out.push_back(documents[i]);
            if (const Json sort = body.value("sort", Json::object()); !sort.empty()) {
                const std::string by = sort.begin().key();
                const bool ascending = sort.begin().value() != Json(-1);
                std::stable_sort(out.begin(), out.end(), [&](const Json &a, const Json &b) {
                    return ascending ? fakeWorkerMember(a, by) < fakeWorkerMember(b, by) : fakeWorkerMember(b, by) < fakeWorkerMember(a, by);
                });
            }
            if (action == "findOne")
                return FakeResponse::json(out.empty() ? Json() : out.front());
            const size_t limit = body.value("limit", size_t(0));
            if (limit && out.size() > limit)
                out.erase(out.begin() + qsizetype(limit), out.end());
            return FakeResponse::json(out);
        }
        if (action == "updateOne" || action == "updateMany") {
            const Json set = body.value("update", Json::object()).value("$set", Json::object());
            if (found.empty() && action == "updateOne") {
                documents.push_back(body.value("document", set));
                return FakeResponse::json({{"acknowledged", true}, {"matchedCount", 0}, {"upsertedCount", 1}});
            }
            if (action == "updateOne")
                found.resize(1);
            for (size_t i : found)
                documents[i].update(set);
            return FakeResponse::json({{"acknowledged", true}, {"matchedCount", found.size()}});
        }
        if (action == "deleteOne") {
            if (!found.empty())
                documents.erase(documents.begin() + qsizetype(found.front()));
            return FakeResponse::json({{"acknowledged", true}, {"deletedCount", found.empty() ? 0 : 1}});
        }
        return FakeResponse::json({{"error", "Unknown action: " + action}}, 400);
    } catch (const std::exception &error) {
        return FakeResponse::json({{"error", std::string(error.what())}}, 400);
    }
}
