#include "support/fake_ssh_password_server.h"

#include <libssh/libssh.h>
#include <libssh/server.h>

#include <arpa/inet.h>
#include <poll.h>
#include <sys/socket.h>

FakeSshPasswordServer::FakeSshPasswordServer(QString user, QString password)
    : m_user(std::move(user)), m_password(std::move(password))
{
    ssh_bind bind = ssh_bind_new();
    ssh_key key = nullptr;
    ssh_pki_generate(SSH_KEYTYPE_ED25519, 0, &key);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDADDR, "127.0.0.1");
    unsigned int port = 0;
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_BINDPORT, &port);
    ssh_bind_options_set(bind, SSH_BIND_OPTIONS_IMPORT_KEY, key);
    if (ssh_bind_listen(bind) != SSH_OK) {
        ssh_bind_free(bind);
        return;
    }
    sockaddr_in address{};
    socklen_t length = sizeof address;
    getsockname(ssh_bind_get_fd(bind), reinterpret_cast<sockaddr *>(&address), &length);
    m_port = ntohs(address.sin_port);
    m_bind = bind;
    m_thread = std::thread([this] { run(); });
}

FakeSshPasswordServer::~FakeSshPasswordServer()
{
    m_stop = true;
    if (m_thread.joinable())
        m_thread.join();
    if (m_bind)
        ssh_bind_free(static_cast<ssh_bind>(m_bind));
}

void FakeSshPasswordServer::run()
{
    auto bind = static_cast<ssh_bind>(m_bind);
    while (!m_stop) {
        pollfd waiting{ssh_bind_get_fd(bind), POLLIN, 0};
        if (poll(&waiting, 1, 100) <= 0)
            continue;
        ssh_session session = ssh_new();
        if (ssh_bind_accept(bind, session) == SSH_OK) {
            long timeout = 5;
            ssh_options_set(session, SSH_OPTIONS_TIMEOUT, &timeout);
            if (ssh_handle_key_exchange(session) == SSH_OK)
                serve(session);
            ssh_disconnect(session);
        }
        ssh_free(session);
    }
}

void FakeSshPasswordServer::serve(void *opaque)
{
    auto session = static_cast<ssh_session>(opaque);
    const QByteArray user = m_user.toUtf8();
    const QByteArray password = m_password.toUtf8();
    while (!m_stop) {
        ssh_message message = ssh_message_get(session);
        if (!message)
            return;
        if (ssh_message_type(message) == SSH_REQUEST_AUTH) {
            if (ssh_message_subtype(message) == SSH_AUTH_METHOD_PASSWORD) {
                // The message API is the short way for a test fake; libssh marks it deprecated.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
                const bool right = user == ssh_message_auth_user(message)
                    && password == ssh_message_auth_password(message);
#pragma GCC diagnostic pop
                if (right) {
                    ++m_accepted;
                    ssh_message_auth_reply_success(message, 0);
                    ssh_message_free(message);
                    continue;
                }
                ++m_refused;
            }
            ssh_message_auth_set_methods(message, SSH_AUTH_METHOD_PASSWORD);
        }
        ssh_message_reply_default(message);
        ssh_message_free(message);
    }
}
