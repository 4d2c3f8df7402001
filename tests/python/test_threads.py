"""Threads: masters on several ports at once (two of them on one board,
started and stopped while the other runs), several threads sharing one
port, and a master closed under a thread that still uses it."""

import threading

import tarnvik
from tarnvik import sim
from conftest import pattern


def run_threads(targets):
    failures = []

    def guarded(target):
        try:
            target()
        except BaseException as error:  # reported to the test below
            failures.append(error)

    threads = [threading.Thread(target=guarded, args=(target,)) for target in targets]
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join(60)
    assert not any(thread.is_alive() for thread in threads), "a thread hangs"
    if failures:
        raise failures[0]


def test_ports_of_two_boards_and_two_ports_of_one_board_at_once(world):
    ports = [(0, 1), (0, 2), (1, 1)]
    for board, port in ports:
        sim.add_device(sim.port_bus(board, port), 5, silent_boot=True)
    start = threading.Barrier(len(ports))

    def work(board, port, rounds):
        def run():
            start.wait()
            with tarnvik.Master(board, port) as master:
                node = master.add_node(5)
                for round_number in range(rounds):
                    data = pattern(1000 + 37 * round_number, seed=board * 16 + port + round_number)
                    node.sdo.download(0x2000, 0, data, block=round_number % 2 == 0)
                    assert node.sdo.upload(0x2000, 0, block=round_number % 3 == 0) == data
                    assert node.sdo.read_u32(0x1018, 4) == 0x10005
        return run

    # Different lengths: a master stops and closes while the others run.
    run_threads([work(0, 1, 6), work(0, 2, 12), work(1, 1, 9)])


def test_threads_sharing_one_port_take_turns(world):
    # Two threads per node: transfers with one node stay whole (its one SDO
    # channel), transfers with different nodes take turns call by call.
    bus = sim.port_bus(0, 1)
    nodes = [2, 3, 4, 5]
    devices = {node_id: sim.add_device(bus, node_id, silent_boot=True, time_object=False) for node_id in nodes}
    with tarnvik.Master(0, 1) as master:
        for node_id in nodes:
            master.add_node(node_id)
        stop_reading = threading.Event()
        frames = []

        def reader():  # the PDO queue and the emergencies are read beside the node-level calls
            while not stop_reading.is_set():
                frames.extend(master.pdo_frames(timeout=0.01))
                frames.extend(master.emergencies())

        def writer(node_id):
            def run():
                node = master.node(node_id)
                for round_number in range(4):
                    data = pattern(900 + 100 * round_number, seed=node_id)
                    node.sdo.download(0x2000, 0, data, block=round_number % 2 == 0)
                    assert node.sdo.upload(0x2000, 0, block=round_number % 2 == 1) == data
            return run

        def reader_of_the_name(node_id):
            def run():
                node = master.node(node_id)
                for _ in range(8):
                    assert node.sdo.read_str(0x1008).startswith("Zandrel")  # segmented
                    assert node.sdo.read_u32(0x1018, 4) == 0x10000 + node_id
            return run

        reading = threading.Thread(target=reader)
        reading.start()
        try:
            run_threads([writer(node_id) for node_id in nodes] + [reader_of_the_name(node_id) for node_id in nodes])
        finally:
            stop_reading.set()
            reading.join()
        assert frames == []
        for node_id in nodes:
            assert devices[node_id].read_object(0x2000, 0) == pattern(1200, seed=node_id)


def test_a_master_closed_under_a_working_thread_stops_it_with_an_error(world, device):
    master = tarnvik.Master(0, 1).open()
    node = master.add_node(5)
    working = threading.Event()
    outcome = []

    def work():
        try:
            while True:
                node.sdo.upload(0x2000, 0)
                working.set()
        except tarnvik.TarnvikError as error:
            outcome.append(error)

    thread = threading.Thread(target=work)
    thread.start()
    assert working.wait(10)
    master.close()
    thread.join(10)
    assert not thread.is_alive()
    assert [error.name for error in outcome] == ["MASTER_CLOSED"]


def test_masters_opened_and_closed_on_one_board_from_many_threads(world):
    def cycle(port):
        def run():
            for _ in range(20):
                with tarnvik.Master(0, port) as master:
                    master.sync(0x80 + port, 1)
        return run

    run_threads([cycle(port) for port in (1, 2, 3, 4)])
    assert sim.call_count("CAN_ActiveBoard") == sim.call_count("CAN_CloseBoard")
