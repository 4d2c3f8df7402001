#!/usr/bin/env node
// CANopen devices of node-canopen (an independent device stack) on one CAN
// bus behind one SLCAN adapter: this process is the adapter, speaking SLCAN
// on standard input and output (socat puts it on a pty that the master's
// driver opens), and every device hears what the master and the other
// devices send.
//
//   node devices.js --nodes 5,6 [--heartbeat MS] [--sdo-dlc-8]
//
// --sdo-dlc-8: the devices ignore SDO requests whose DLC is not 8, as the most
// widely used open-source device stack does (node-canopen itself answers
// shorter ones).
//
// Each device has an SDO server on 0x600/0x580 + id, a heartbeat (100 ms by
// default), SYNC 0x80, TIME 0x100, EMCY 0x80 + id, a device name (0x1008,
// segmented), a 4096-byte domain 0x2000 (block transfers), inputs 0x2101 and
// 0x2102 and outputs 0x2201 and 0x2202 (u8), TPDO1 0x180 + id (0x2101,
// event-driven), RPDO1 0x200 + id (0x2201), and TPDO2/RPDO2 not valid with
// empty mappings, and an LSS slave with the identity as its address.
// Mapping parameters have room for 8 entries.
//
// Tests steer the devices with frames on the 29-bit identifier 0x1FFFFF00
// (CONTROL_ID): D0 the command, D1 the node id, then its arguments.
'use strict';

const path = require('path');

// node-canopen takes the CRC of block transfers from node-crc, a native addon
// that npm does not build unasked. CiA 301's block CRC (CRC-16, polynomial
// 0x1021, initial value 0, no reflection) is small enough to give it here.
function blockCrc(data) {
    let crc = 0;
    for (const byte of data) {
        crc ^= byte << 8;
        for (let bit = 0; bit < 8; ++bit) crc = crc & 0x8000 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return crc;
}
const crcModule = require.resolve('node-crc', { paths: [path.join(__dirname, 'node_modules/canopen')] });
require.cache[crcModule] = {
    id: crcModule,
    filename: crcModule,
    loaded: true,
    exports: {
        crc: (width, reflected, polynomial, initial, finalXor, a, b, c, data) => {
            const out = Buffer.alloc(2);
            out.writeUInt16BE(blockCrc(data));
            return out;
        },
    },
};

const { Device, Eds, DataType, ObjectType, AccessType } = require('canopen');

const CONTROL_ID = 0x1FFFFF00;
const Control = {
    EMCY: 1,       // D2..D3 error code (low byte first)
    HEARTBEAT: 2,  // D2..D3 producer time in ms (0: off)
    REBOOT: 3,     // boot-up message, then pre-operational: a device that restarted by itself
    INPUT: 4,      // D2 the input (1: 0x2101, 2: 0x2102), D3 its new value
    CONNECT: 5,    // D2 1: plugged, 0: unplugged (hears and sends nothing)
};

function parseArguments(argv) {
    const options = { nodes: [], heartbeat: 100, sdoDlc8: false };
    for (let i = 0; i < argv.length; ++i) {
        if (argv[i] === '--nodes') options.nodes = argv[++i].split(',').map((n) => parseInt(n, 0));
        else if (argv[i] === '--heartbeat') options.heartbeat = parseInt(argv[++i], 0);
        else if (argv[i] === '--sdo-dlc-8') options.sdoDlc8 = true;
        else throw new Error(`unknown argument ${argv[i]}`);
    }
    if (options.nodes.length === 0 || options.nodes.some((n) => !(n >= 1 && n <= 127)))
        throw new Error('--nodes takes node ids 1..127, separated by commas');
    return options;
}

const kMappingEntries = 8;

// Gives a mapping parameter its 8 entries, keeping its count.
function widenMapping(eds, index) {
    const entry = eds.getEntry(index);
    const count = entry[0].value;
    for (let sub = 1; sub <= kMappingEntries; ++sub) {
        if (entry[sub] !== undefined) continue;
        entry.addSubObject(sub, {
            parameterName: `Mapped object ${sub}`,
            dataType: DataType.UNSIGNED32,
            accessType: AccessType.READ_WRITE,
            defaultValue: 0,
        });
    }
    entry[0].value = count;
}

// A mappable u8 variable. Variables, not sub-indices of an array: node-canopen
// announces changes of sub-indices to nobody, so a transmit PDO mapping one
// would never be sent on a change.
function byteVariable(eds, index, name) {
    return eds.addEntry(index, { parameterName: name, objectType: ObjectType.VAR, dataType: DataType.UNSIGNED8,
                                 accessType: AccessType.READ_WRITE, pdoMapping: true, defaultValue: 0 });
}

function makeDevice(id, heartbeat) {
    const eds = new Eds({ vendorNumber: 0x4E43, productNumber: 0x3101, revisionNumber: 1 });
    eds.setIdentity({ vendorId: 0x4E43, productCode: 0x3101, revisionNumber: 1, serialNumber: 0x100 + id });
    eds.setDeviceName(`node-canopen device ${id}`);
    eds.addSdoServerParameter(0, 0x580 + id, 0x600 + id);
    // CiA 301 makes 0x1017 UNSIGNED16; Eds.setHeartbeatProducerTime would
    // make it UNSIGNED32, and node-canopen then fails on a 2-byte write.
    eds.addEntry(0x1017, { parameterName: 'Producer heartbeat time', dataType: DataType.UNSIGNED16,
                           accessType: AccessType.READ_WRITE, defaultValue: 0 });
    eds.setHeartbeatProducerTime(heartbeat);
    eds.setSyncCobId(0x80);
    eds.setTimeCobId(0x100);
    eds.setTimeConsumerEnable(true);
    // Valid: bit 31 clear (CiA 301). Eds.setEmcyValid(true) would set bit 31,
    // which CiA 301 and node-canopen's own EMCY service read as not valid.
    eds.setEmcyCobId(0x80 + id);
    const pattern = Buffer.alloc(4096);
    for (let i = 0; i < pattern.length; ++i) pattern[i] = i % 251;
    eds.addEntry(0x2000, { parameterName: 'Domain', objectType: ObjectType.VAR, dataType: DataType.DOMAIN,
                           accessType: AccessType.READ_WRITE, defaultValue: pattern });
    const inputs = [1, 2].map((n) => byteVariable(eds, 0x2100 + n, `Input ${n}`));
    const outputs = [1, 2].map((n) => byteVariable(eds, 0x2200 + n, `Output ${n}`));
    eds.addTransmitPdo({ cobId: 0x180 + id, transmissionType: 254, dataObjects: [inputs[0]] });
    eds.addTransmitPdo({ cobId: 0x80000280 + id, transmissionType: 254, dataObjects: [] });
    eds.addReceivePdo({ cobId: 0x200 + id, transmissionType: 254, dataObjects: [outputs[0]] });
    eds.addReceivePdo({ cobId: 0x80000300 + id, transmissionType: 254, dataObjects: [] });
    for (const index of [0x1600, 0x1601, 0x1A00, 0x1A01]) widenMapping(eds, index);
    // Its LSS slave too (CiA 305): it answers nothing but 0x7E5.
    return new Device({ id, eds, enableLss: true });
}

// node-canopen reads the PDO parameters when its PDO service starts, not
// when an SDO write changes them (CiA 301 has them take effect at once), and
// its stop() looks for the PDOs to take down in the changed parameters. So
// after each change, once the writes of the moment are done, the PDOs it
// runs are taken down as they were set up and set up again from the
// parameters.
function followPdoParameters(device) {
    let pending = false;
    const restart = () => {
        pending = false;
        const pdo = device.pdo;
        if (!pdo.started) return;
        for (const tpdo of Object.values(pdo.transmitMap)) pdo._removeTpdo(tpdo);
        for (const rpdo of Object.values(pdo.receiveMap)) pdo._removeRpdo(rpdo);
        try {
            for (const tpdo of device.eds.getTransmitPdos()) pdo._addTpdo(tpdo);
            for (const rpdo of device.eds.getReceivePdos()) pdo._addRpdo(rpdo);
        } catch (error) {
            process.stderr.write(`node ${device.id}: PDO parameters not usable: ${error.message}\n`);
        }
    };
    for (const [key, entry] of device.eds.entries()) {
        const index = parseInt(key, 16);
        if (index < 0x1400 || index > 0x1BFF) continue;
        // A record announces the changes of its sub-indices itself.
        entry.addListener('update', () => {
            if (!pending) {
                pending = true;
                setImmediate(restart);
            }
        });
    }
}

// ---- SLCAN ------------------------------------------------------------------

function encode({ id, data, extended, rtr }) {
    const ext = extended || id > 0x7FF;
    const letter = rtr ? (ext ? 'R' : 'r') : ext ? 'T' : 't';
    const identifier = id.toString(16).toUpperCase().padStart(ext ? 8 : 3, '0');
    const bytes = rtr ? '' : Buffer.from(data).toString('hex').toUpperCase();
    return `${letter}${identifier}${rtr ? 0 : data.length}${bytes}\r`;
}

function decode(line) {
    const letter = line[0];
    const ext = letter === 'T' || letter === 'R';
    const digits = ext ? 8 : 3;
    if (line.length < 1 + digits + 1) return null;
    const id = parseInt(line.substr(1, digits), 16);
    const dlc = parseInt(line[1 + digits], 16);
    if (!(dlc >= 0 && dlc <= 8)) return null;
    const rtr = letter === 'r' || letter === 'R';
    const data = rtr ? Buffer.alloc(0) : Buffer.from(line.substr(2 + digits, dlc * 2), 'hex');
    if (!rtr && data.length !== dlc) return null;
    return { id, data, extended: ext, rtr };
}

// ---- The bus ------------------------------------------------------------------

function main() {
    const options = parseArguments(process.argv.slice(2));
    const devices = options.nodes.map((id) => makeDevice(id, options.heartbeat));
    const connected = new Map(devices.map((device) => [device.id, true]));

    const toMaster = (frame) => process.stdout.write(encode(frame));
    const deliver = (frame, sender) => {
        for (const device of devices) {
            if (device === sender || !connected.get(device.id)) continue;
            if (options.sdoDlc8 && frame.id === 0x600 + device.id && frame.data.length !== 8) {
                process.stderr.write(`node ${device.id}: SDO request of ${frame.data.length} bytes ignored\n`);
                continue;
            }
            setImmediate(() => {
                try {
                    device.receive({ id: frame.id, data: frame.data });
                } catch (error) {
                    process.stderr.write(`node ${device.id}: frame ${frame.id.toString(16)} failed: ${error.message}\n`);
                }
            });
        }
    };
    for (const device of devices) {
        device.on('message', (message) => {
            if (!connected.get(device.id)) return;
            const frame = { id: message.id, data: message.data };
            toMaster(frame);
            deliver(frame, device);
        });
        followPdoParameters(device);
    }

    const control = (data) => {
        const device = devices.find((d) => d.id === data[1]);
        if (!device) return;
        try {
            steer(device, data);
        } catch (error) {
            process.stderr.write(`node ${device.id}: control ${data[0]} failed: ${error.message}\n`);
        }
    };
    const steer = (device, data) => {
        switch (data[0]) {
        case Control.EMCY: device.emcy.write(data.readUInt16LE(2)); break;
        case Control.HEARTBEAT: device.eds.setHeartbeatProducerTime(data.readUInt16LE(2)); break;
        case Control.REBOOT:
            // As seen from the bus; node-canopen's own reset would bring back
            // its defaults, not this device's objects.
            toMaster({ id: 0x700 + device.id, data: Buffer.from([0]) });
            device.nmt.setState(0x7F);
            break;
        case Control.INPUT: device.eds.getEntry(0x2100 + data[2]).value = data[3]; break;
        case Control.CONNECT: connected.set(device.id, data[2] !== 0); break;
        }
    };

    let pendingText = '';
    process.stdin.on('data', (chunk) => {
        pendingText += chunk.toString('latin1');
        let end;
        while ((end = pendingText.search(/[\r\n]/)) >= 0) {
            const line = pendingText.slice(0, end);
            pendingText = pendingText.slice(end + 1);
            if (line.length === 0) continue;
            const letter = line[0];
            if ('tTrR'.includes(letter)) {
                const frame = decode(line);
                if (!frame) {
                    process.stdout.write('\x07');
                    continue;
                }
                process.stdout.write(letter === 't' || letter === 'r' ? 'z\r' : 'Z\r');
                if (frame.extended && frame.id === CONTROL_ID) setImmediate(() => control(frame.data));  // in order with the frames
                else if (!frame.rtr) deliver(frame, null);  // node-canopen answers no remote frame
            } else if (letter === 'V') {
                process.stdout.write('V1013\r');
            } else {
                process.stdout.write('\r');  // O, C, S.., and the other adapter commands
            }
        }
    });
    process.stdin.on('end', () => process.exit(0));
    for (const device of devices) device.start();
}

if (require.main === module) main();
module.exports = { makeDevice, followPdoParameters, encode, decode, CONTROL_ID, Control };
