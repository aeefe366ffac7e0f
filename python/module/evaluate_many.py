# sigcomp.evaluate_many: many records as one database run, on this machine's cores or on a
# Dask cluster, giving the rows and totals of `sigcomp-host evaluate A B --json`.
#
# The extension runs this file in its own namespace at import, so `evaluate`, `summary`,
# `_jobs` and the exception types below are the module's, and a worker that imports sigcomp
# finds `_evaluate_task` there. Names without a leading underscore become the module's
# public names: the imports stay inside the functions.
#
# (Comments, not a docstring: a docstring here would replace the module's.)

# What evaluate_many passes on to each record's evaluate().
_OPTIONS = ("hop", "channel", "from_", "to", "bits", "annotations", "beats")


def evaluate_many(records, client=None, *, blocks=False, progress=False, jobs=None, **options):
    """evaluate_many(records, client=None, *, blocks=False, progress=False, jobs=None,
    hop=919, channel='', from_=None, to=None, bits=None, annotations='', beats=True) -> dict

    Evaluates every record and channel (paths, (path, channel) pairs, directories with a
    RECORDS file or .hea files; channel='all' for each channel) as sigcomp-host evaluate
    does with several records, and returns its JSON as a dict: 'definitions', 'rows' (one
    per record and channel, in order), 'block_rows' (with blocks=True) and 'totals'.

    Without a client the run uses this machine's cores (jobs threads, None or 0: one a
    core), with the tool's progress bar on standard error when progress=True. With a
    dask.distributed.Client each record and channel is one task, evaluated by a worker that
    imports sigcomp and reads the record at the same path (jobs threads each, None: 1);
    progress=True shows dask's progress. The rows are the same either way.

    An error on a worker is raised here as the same type (sigcomp.RecordError, ValueError,
    ...) naming the record, or as sigcomp.Error when the worker failed otherwise; warnings
    the workers gave are given here again."""
    import os

    unknown = sorted(set(options) - set(_OPTIONS))
    if unknown:
        raise TypeError(f"evaluate_many: unknown option{'s' if len(unknown) > 1 else ''} "
                        f"{', '.join(unknown)} (it takes {', '.join(_OPTIONS)})")
    if isinstance(records, (str, os.PathLike)):
        records = [records]
    records = list(records)
    if not records:
        raise ValueError("records: none given")
    if client is None:
        found = evaluate(records, jobs=jobs or 0, signals=False, progress=progress, **options)
        return summary(found, blocks=blocks)
    return summary(_evaluate_on(client, records, 1 if jobs is None else jobs, progress, options),
                   blocks=blocks)


def _evaluate_on(client, records, jobs, progress, options):
    """The records' evaluations from the cluster behind `client`, in their order."""
    from dask.base import tokenize

    options = dict(options)
    tasks = _jobs(records, options.pop("channel", ""))
    # Keyed by what a task computes, so a record asked twice is evaluated once.
    token = tokenize(jobs, sorted(options.items()))
    keys = [f"sigcomp.evaluate-{path}#{channel}-{token}" for path, channel in tasks]
    futures = client.map(_evaluate_task, [p for p, _ in tasks], [c for _, c in tasks], key=keys,
                         jobs=jobs, options=options)
    try:
        if progress:
            from distributed import progress as show_progress
            show_progress(futures)
        found = []
        for (path, channel), future in zip(tasks, futures):
            try:
                evaluation, said = future.result()
            except Exception as failure:
                raise _named(failure, path, channel) from failure
            _say_again(said)
            found.append(evaluation)
        return found
    finally:
        client.cancel(futures)


def _evaluate_task(path, channel, *, jobs, options):
    """One record and channel on a worker: its figures, and the warnings given on the way."""
    import warnings

    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        evaluation = evaluate(path, channel=channel, jobs=jobs, signals=False, **options)
    return evaluation, [(w.category.__name__, str(w.message)) for w in caught]


def _say_again(said):
    import builtins
    import warnings

    for category, message in said:
        kind = globals().get(category) or getattr(builtins, category, None)
        if not (isinstance(kind, type) and issubclass(kind, Warning)):
            kind = UserWarning
        warnings.warn(message, kind, stacklevel=4)


def _named(failure, path, channel):
    """The worker's error as this module raises it, naming the record."""
    where = path if not channel else f"{path} (channel {channel})"
    text = str(failure)
    # Most messages begin with the path already: the channel goes beside it.
    message = f"{where}: {text.removeprefix(path + ': ')}"
    if isinstance(failure, (Error, ValueError, TypeError, OSError)):
        try:
            again = type(failure)(message)
            again.__dict__.update(failure.__dict__)
            return again
        except Exception:  # a type that is not made from a message alone
            pass
    return Error(f"{where}: on a worker: {type(failure).__name__}: {text}")
