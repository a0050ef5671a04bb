#pragma once

// The HTTP facade: requests and responses, the client and its streams, stream
// parsers and redaction.
#include "core/http_client.h"
#include "core/http_request.h"
#include "core/line_reader.h"
#include "core/redaction.h"
#include "core/sse_parser.h"
