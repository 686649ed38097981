#pragma once
// Everything a command touches on the machine it runs on, in one value: the
// system paths, the streams, child processes, the configuration file and the
// service client. The application builds it from the fixed system paths and
// the process's streams; tests build it over a scratch directory.

#include <sys/types.h>
#include <functional>
#include <memory>
#include <string>

#include "clientconfig/clientconfig.hpp"
#include "common/lock.hpp"
#include "common/output.hpp"
#include "common/process.hpp"
#include "status/status.hpp"

namespace client {
class API;  // client/client.hpp: a command that makes a client includes it
}  // namespace client

namespace host {

// The files and directories of the host other than the configuration file
// (which its store knows).
struct Paths {
    std::string repoDir;      // the repository files
    std::string scriptDir;    // saved post-enable scripts
    std::string osRelease;    // the operating system's identity
    std::string oldRepoFile;  // written by older versions (and by dnf without IDs)
};

// Makes a service client for one command.
using ClientFactory = std::function<std::unique_ptr<client::API>()>;

struct Host {
    Paths paths;
    int in = 0;          // the descriptor answers to prompts are read from
    common::Streams io;  // where commands write
    common::Runner run;  // child programs
    clientconfig::Store config;
    ClientFactory newClient;
    // Who must own the saved post-enable scripts and may own the directories
    // they are saved in, besides root: root itself on a real host; the
    // developer running the tests on a scratch host.
    uid_t scriptOwner = 0;
    status::Store status;  // the status record and the metrics
};

// Takes the lock that every change of the host's state is made under: the
// configuration file's record and the repository files. A run that has to
// wait says so once on the host's error stream, naming the other process.
// Once held, the temporary files that killed writers left in the
// configuration and repository directories are removed. Never held while a
// script runs or the operator is asked: a script may run quarn itself.
common::Result<common::FileLock> LockState(const Host& h);

// Applies what a command did to the host's status record and metrics, under
// the host's lock; the caller must not hold it. Never fails the command: a
// record that cannot be written is said on the error stream under --debug.
void RecordStatus(const Host& h, const status::Journal& journal);

// Runs a state-changing command's work, then records it as the last command
// `name` (with whatever `work` gathered in the journal) and returns its
// result unchanged.
common::Status RunRecorded(const Host& h, std::string name,
                           const std::function<common::Status(status::Journal&)>& work);

}  // namespace host
