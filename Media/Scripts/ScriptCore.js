// ScriptCore.js: run once in every new script context.
// Vectors and matrices in the manner of the Sylvester library: $V([x, y, z]) and
// $M([[a, b, c], [d, e, f], [g, h, i]]) build objects whose `elements` hold the numbers
// (indices of e() are 1-based). ES5 only.

var Sylvester = { precision: 1e-6 };

function Vector() {}

Vector.create = function (elements) {
    var v = new Vector();
    return v.setElements(elements);
};

Vector.Zero = function (n) {
    var elements = [];
    for (var i = 0; i < n; i++) elements.push(0);
    return Vector.create(elements);
};

Vector.prototype = {
    e: function (i) { return (i < 1 || i > this.elements.length) ? null : this.elements[i - 1]; },
    dimensions: function () { return this.elements.length; },
    modulus: function () { return Math.sqrt(this.dot(this)); },
    eql: function (vector) {
        var n = this.elements.length, V = vector.elements || vector;
        if (n !== V.length) return false;
        for (var i = 0; i < n; i++) if (Math.abs(this.elements[i] - V[i]) > Sylvester.precision) return false;
        return true;
    },
    dup: function () { return Vector.create(this.elements); },
    map: function (fn) {
        var elements = [];
        for (var i = 0; i < this.elements.length; i++) elements.push(fn(this.elements[i], i + 1));
        return Vector.create(elements);
    },
    each: function (fn) { for (var i = 0; i < this.elements.length; i++) fn(this.elements[i], i + 1); },
    toUnitVector: function () {
        var r = this.modulus();
        if (r === 0) return this.dup();
        return this.map(function (x) { return x / r; });
    },
    add: function (vector) {
        var V = vector.elements || vector;
        if (this.elements.length !== V.length) return null;
        return this.map(function (x, i) { return x + V[i - 1]; });
    },
    subtract: function (vector) {
        var V = vector.elements || vector;
        if (this.elements.length !== V.length) return null;
        return this.map(function (x, i) { return x - V[i - 1]; });
    },
    multiply: function (k) { return this.map(function (x) { return x * k; }); },
    x: function (k) { return this.multiply(k); },
    dot: function (vector) {
        var V = vector.elements || vector, product = 0, n = this.elements.length;
        if (n !== V.length) return null;
        for (var i = 0; i < n; i++) product += this.elements[i] * V[i];
        return product;
    },
    cross: function (vector) {
        var B = vector.elements || vector;
        if (this.elements.length !== 3 || B.length !== 3) return null;
        var A = this.elements;
        return Vector.create([A[1] * B[2] - A[2] * B[1], A[2] * B[0] - A[0] * B[2], A[0] * B[1] - A[1] * B[0]]);
    },
    distanceFrom: function (vector) { return this.subtract(vector).modulus(); },
    lerp: function (vector, t) {
        var V = vector.elements || vector;
        return this.map(function (x, i) { return x + (V[i - 1] - x) * t; });
    },
    max: function () {
        var m = -Infinity;
        for (var i = 0; i < this.elements.length; i++) if (this.elements[i] > m) m = this.elements[i];
        return m;
    },
    round: function () { return this.map(function (x) { return Math.round(x); }); },
    setElements: function (els) {
        this.elements = (els.elements || els).slice();
        return this;
    },
    inspect: function () { return '[' + this.elements.join(', ') + ']'; }
};

function Matrix() {}

Matrix.create = function (elements) {
    var m = new Matrix();
    return m.setElements(elements);
};

Matrix.I = function (n) {
    var rows = [];
    for (var i = 0; i < n; i++) {
        rows.push([]);
        for (var j = 0; j < n; j++) rows[i].push(i === j ? 1 : 0);
    }
    return Matrix.create(rows);
};

Matrix.Rotation = function (theta, axis) {
    var a = axis.toUnitVector ? axis.toUnitVector().elements : Vector.create(axis).toUnitVector().elements;
    var x = a[0], y = a[1], z = a[2], c = Math.cos(theta), s = Math.sin(theta), t = 1 - c;
    return Matrix.create([
        [t * x * x + c, t * x * y - s * z, t * x * z + s * y],
        [t * x * y + s * z, t * y * y + c, t * y * z - s * x],
        [t * x * z - s * y, t * y * z + s * x, t * z * z + c]
    ]);
};

Matrix.RotationX = function (t) {
    var c = Math.cos(t), s = Math.sin(t);
    return Matrix.create([[1, 0, 0], [0, c, -s], [0, s, c]]);
};
Matrix.RotationY = function (t) {
    var c = Math.cos(t), s = Math.sin(t);
    return Matrix.create([[c, 0, s], [0, 1, 0], [-s, 0, c]]);
};
Matrix.RotationZ = function (t) {
    var c = Math.cos(t), s = Math.sin(t);
    return Matrix.create([[c, -s, 0], [s, c, 0], [0, 0, 1]]);
};
Matrix.Diagonal = function (elements) {
    var n = elements.length, M = Matrix.I(n);
    for (var i = 0; i < n; i++) M.elements[i][i] = elements[i];
    return M;
};

Matrix.prototype = {
    e: function (i, j) {
        if (i < 1 || i > this.elements.length || j < 1 || j > this.elements[0].length) return null;
        return this.elements[i - 1][j - 1];
    },
    row: function (i) { return (i < 1 || i > this.elements.length) ? null : Vector.create(this.elements[i - 1]); },
    col: function (j) {
        if (j < 1 || j > this.elements[0].length) return null;
        var col = [];
        for (var i = 0; i < this.elements.length; i++) col.push(this.elements[i][j - 1]);
        return Vector.create(col);
    },
    rows: function () { return this.elements.length; },
    cols: function () { return this.elements[0].length; },
    dup: function () { return Matrix.create(this.elements); },
    map: function (fn) {
        var els = [];
        for (var i = 0; i < this.elements.length; i++) {
            els.push([]);
            for (var j = 0; j < this.elements[i].length; j++) els[i].push(fn(this.elements[i][j], i + 1, j + 1));
        }
        return Matrix.create(els);
    },
    add: function (matrix) {
        var M = matrix.elements || matrix;
        return this.map(function (x, i, j) { return x + M[i - 1][j - 1]; });
    },
    subtract: function (matrix) {
        var M = matrix.elements || matrix;
        return this.map(function (x, i, j) { return x - M[i - 1][j - 1]; });
    },
    // A number scales; a vector is transformed; a matrix is multiplied on the right.
    multiply: function (m) {
        if (typeof m === 'number') return this.map(function (x) { return x * m; });
        var isVector = m instanceof Vector || (m.elements === undefined && typeof m[0] === 'number');
        var M = m.elements || m;
        if (typeof M[0] === 'number') M = M.map(function (x) { return [x]; });
        var rows = this.elements.length, cols = M[0].length, inner = this.elements[0].length;
        if (inner !== M.length) return null;
        var els = [];
        for (var i = 0; i < rows; i++) {
            els.push([]);
            for (var j = 0; j < cols; j++) {
                var sum = 0;
                for (var k = 0; k < inner; k++) sum += this.elements[i][k] * M[k][j];
                els[i].push(sum);
            }
        }
        var result = Matrix.create(els);
        return isVector ? result.col(1) : result;
    },
    x: function (m) { return this.multiply(m); },
    transpose: function () {
        var rows = this.elements.length, cols = this.elements[0].length, els = [];
        for (var j = 0; j < cols; j++) {
            els.push([]);
            for (var i = 0; i < rows; i++) els[j].push(this.elements[i][j]);
        }
        return Matrix.create(els);
    },
    isSquare: function () { return this.elements.length === this.elements[0].length; },
    determinant: function () {
        var m = this.elements;
        if (m.length === 3 && m[0].length === 3)
            return m[0][0] * (m[1][1] * m[2][2] - m[1][2] * m[2][1]) -
                   m[0][1] * (m[1][0] * m[2][2] - m[1][2] * m[2][0]) +
                   m[0][2] * (m[1][0] * m[2][1] - m[1][1] * m[2][0]);
        if (m.length === 2 && m[0].length === 2) return m[0][0] * m[1][1] - m[0][1] * m[1][0];
        if (m.length === 1) return m[0][0];
        return null;
    },
    inverse: function () {
        var m = this.elements, d = this.determinant();
        if (d === null || d === 0 || m.length !== 3) return null;
        return Matrix.create([
            [(m[1][1] * m[2][2] - m[1][2] * m[2][1]) / d, (m[0][2] * m[2][1] - m[0][1] * m[2][2]) / d, (m[0][1] * m[1][2] - m[0][2] * m[1][1]) / d],
            [(m[1][2] * m[2][0] - m[1][0] * m[2][2]) / d, (m[0][0] * m[2][2] - m[0][2] * m[2][0]) / d, (m[0][2] * m[1][0] - m[0][0] * m[1][2]) / d],
            [(m[1][0] * m[2][1] - m[1][1] * m[2][0]) / d, (m[0][1] * m[2][0] - m[0][0] * m[2][1]) / d, (m[0][0] * m[1][1] - m[0][1] * m[1][0]) / d]
        ]);
    },
    setElements: function (els) {
        var rows = els.elements || els;
        this.elements = [];
        for (var i = 0; i < rows.length; i++) this.elements.push((rows[i].elements || rows[i]).slice());
        return this;
    },
    inspect: function () {
        var lines = [];
        for (var i = 0; i < this.elements.length; i++) lines.push('[' + this.elements[i].join(', ') + ']');
        return lines.join('\n');
    }
};

var $V = Vector.create;
var $M = Matrix.create;
