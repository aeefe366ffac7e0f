import pytest

from qemu_node import FASTPAUSE, Node


@pytest.fixture
def start_node(tmp_path):
    """Starts an image under QEMU; every node started is killed at teardown."""
    nodes = []

    def start(image=FASTPAUSE, drain=True):
        workdir = tmp_path / f"node{len(nodes)}"
        workdir.mkdir()
        node = Node(image, workdir, drain=drain)
        nodes.append(node)
        return node

    yield start
    for node in nodes:
        node.close()
