// A one-node Slurm cluster on this machine for the farm's tests: munged, slurmctld and
// slurmd started as root with their key, configuration, state, logs and sockets in a fresh
// folder and ports of their own, so that two test runs cannot meet; stopped again by the
// process ids it started.
#ifndef TENVIK_TESTS_FARM_SLURM_CLUSTER_H
#define TENVIK_TESTS_FARM_SLURM_CLUSTER_H

#include <string>
#include <sys/types.h>

namespace farmtest {

class SlurmCluster {
public:
    /// Empty when the cluster can be started here; else why not (not root, Slurm or munge
    /// not installed), for a skipped test.
    static std::string unavailableReason();

    /// Starts the daemons and waits until the node takes jobs; sets SLURM_CONF for this
    /// process (and so for the sbatch, squeue and scancel it runs). Throws std::runtime_error.
    SlurmCluster();
    /// Stops the daemons by their ids and removes the folder.
    ~SlurmCluster();
    SlurmCluster(const SlurmCluster&) = delete;
    SlurmCluster& operator=(const SlurmCluster&) = delete;

    /// Waits until squeue lists no job (false after timeoutSeconds).
    bool waitForEmptyQueue(double timeoutSeconds) const;
    const std::string& folder() const { return dir_; }
    /// The daemons' logs, for a failure's message.
    std::string logs() const;

private:
    void stopAll();

    std::string dir_;
    pid_t munged_ = -1, slurmctld_ = -1, slurmd_ = -1;
};

}  // namespace farmtest

#endif
