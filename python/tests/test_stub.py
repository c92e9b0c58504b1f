"""The stub follicle.pyi describes the module as it is: the same public
names, and for each function the same arguments in the same order, the same
keyword-only ones and the same defaults as the signature that help() shows.
A function added, renamed or given an argument in the module alone (or in
the stub alone) fails here."""
import ast
import os
import pydoc

import follicle

from support import SOURCE_DIR


def arguments(function):
    """(positional names, keyword-only names, defaults by name) of a def."""
    a = function.args
    positional = [p.arg for p in a.posonlyargs + a.args]
    defaults = dict(zip(positional[len(positional) - len(a.defaults):], map(ast.literal_eval, a.defaults)))
    defaults.update({p.arg: ast.literal_eval(d) for p, d in zip(a.kwonlyargs, a.kw_defaults) if d is not None})
    return positional, [p.arg for p in a.kwonlyargs], defaults


def shown_signature(function):
    """The def of the signature that help() shows first: pybind11 writes it
    as the first line of the docstring, e.g. 'step_rk4(I: ..., *, N: ... = None)'."""
    text = pydoc.render_doc(function, renderer=pydoc.plaintext)
    first = function.__doc__.splitlines()[0]
    assert first in text, "help(%s) does not show its signature" % function.__name__
    return ast.parse("def %s: ..." % first).body[0]


def public(names):
    return {n for n in names if not n.startswith("_")}


def test_the_stub_names_the_module_s_functions_with_their_arguments():
    with open(os.path.join(SOURCE_DIR, "python", "follicle.pyi")) as f:
        stub = ast.parse(f.read())
    defined = {node.name: node for node in stub.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    assert public(defined) == public(dir(follicle))
    assert any(isinstance(node, ast.AnnAssign) and node.target.id == "__version__" for node in stub.body)
    assert isinstance(follicle.__version__, str)

    for name in sorted(public(defined)):
        node, runtime = defined[name], getattr(follicle, name)
        if isinstance(node, ast.ClassDef):
            assert public(n.name for n in node.body if isinstance(n, ast.FunctionDef)) == public(dir(runtime)), name
            continue
        shown = shown_signature(runtime)
        assert arguments(node) == arguments(shown), name
        # every argument has its name in help(): none is shown as arg0
        assert all(not p.startswith("arg") for p in arguments(shown)[0] + arguments(shown)[1]), name
