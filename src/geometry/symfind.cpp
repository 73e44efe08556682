// The symmetry-element search. Centres are classified by label and distance
// from the origin; rotation axes and mirror planes are proposed from pairs of
// centres of one class, tested on all centres, and every element that passes
// is added to the operation list, which is closed into a group after each
// addition. The closed list is classified and named, and the centres are
// turned into the group's standard frame.
//
// Atom, class, element and operation numbers are 1-based throughout this
// file; a number k lives at index k - 1 of its vector.
#include "geometry/symfind.hpp"

#include "core/errors.hpp"
#include "geometry/pointgroup.hpp"
#include "geometry/symhelpers.hpp"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace zam {

namespace {

constexpr double pi = std::numbers::pi;

double length(const Vec3& a)
{
    return std::sqrt(dot(a, a));
}

Vec3 scaled(const Vec3& a, double f)
{
    return {a[0] * f, a[1] * f, a[2] * f};
}

// Cuts a label at eight characters and pads a shorter one with blanks. "H" and "H   " therefore
// compare equal, and labels that differ from the ninth character on count as the same kind of
// centre.
std::string label8(const std::string& label)
{
    std::string field = label.substr(0, std::min<std::size_t>(8, label.size()));
    field.resize(8, ' ');
    return field;
}

// The matrix of a rotation by theta about a (eps = +1), or of that rotation
// followed by the reflection through the plane perpendicular to a (eps = -1);
// (v, w) completes a to a right-handed frame.
Mat3 RotOp(const Vec3& a, const Vec3& v, const Vec3& w, double theta, double eps)
{
    const double c = std::cos(theta);
    const double s = std::sin(theta);
    // vt and wt are v and w turned by -theta. The sum below maps vt onto v and wt onto w, which is
    // the turn by +theta, and scales the part along a by eps.
    const Vec3 vt{v[0] * c - w[0] * s, v[1] * c - w[1] * s, v[2] * c - w[2] * s};
    const Vec3 wt{w[0] * c + v[0] * s, w[1] * c + v[1] * s, w[2] * c + v[2] * s};
    Mat3 m{};
    for (int j = 0; j < 3; ++j)
        for (int i = 0; i < 3; ++i) {
            const auto ui = static_cast<std::size_t>(i);
            const auto uj = static_cast<std::size_t>(j);
            m[static_cast<std::size_t>(j * 3 + i)] = v[ui] * vt[uj] + w[ui] * wt[uj] + eps * a[ui] * a[uj];
        }
    return m;
}

// Splits r into components along v, w and a, turns the first two and keeps the third. At theta =
// pi/2 the point v goes to w, the same sense as RotOp with eps = +1, so an axis tested here and
// the matrix later added for it agree. The three vectors must be orthonormal.
Vec3 ImgRot(const Vec3& r, const Vec3& a, const Vec3& v, const Vec3& w, double theta)
{
    const double p = dot(v, r);
    const double q = dot(w, r);
    const double s = dot(a, r);
    const double c = std::cos(theta);
    const double sn = std::sin(theta);
    const double pv = p * c - q * sn;
    const double pw = q * c + p * sn;
    return {v[0] * pv + w[0] * pw + a[0] * s, v[1] * pv + w[1] * pw + a[1] * s, v[2] * pv + w[2] * pw + a[2] * s};
}

// The rotation leaves the component along a unchanged, so taking it off twice reverses it. The
// result is the image under RotOp with eps = -1.
Vec3 ImgRotRef(const Vec3& r, const Vec3& a, const Vec3& v, const Vec3& w, double theta)
{
    const Vec3 turned = ImgRot(r, a, v, w, theta);
    const double s = 2.0 * dot(a, r);
    return {turned[0] - s * a[0], turned[1] - s * a[1], turned[2] - s * a[2]};
}

// Ends the current search stage without failing it.
enum class Step { go_on, stop };

// One search over one set of centres. run() calls the stages in a fixed order, and they share the
// operation list: its first nc_ entries are an accepted group, and entries up to nops_ are a trial
// that a caller accepts by setting nc_ = nops_ or drops by setting nops_ = nc_. All axes and
// planes pass through the origin, so the centres must already be centred there.
class Search {
public:
    // The matrix tolerance is capped at 0.1 because matrix elements lie between -1 and 1 whatever
    // the length scale of tau. The element vectors take their size from ops_, which works because
    // ops_ is declared before them. At least one operation slot exists even for maxops < 1, since
    // run() stores the unit matrix first.
    Search(std::span<double> xyz, std::span<const std::string> labels, std::int64_t maxops, double tau)
        : xyz_(xyz), natoms_(static_cast<std::int64_t>(labels.size())), maxops_(maxops), tau_(tau),
          tau_op_(std::min(tau, 0.1)), ops_(static_cast<std::size_t>(std::max<std::int64_t>(maxops, 1))),
          elem_dir_(ops_.size()), elem_code_(ops_.size(), 0)
    {
        for (const std::string& label : labels)
            labels_.push_back(label8(label));
    }

    SymFindResult run(bool orient);

private:
    const Mat3& op(std::int64_t k) const { return ops_[static_cast<std::size_t>(k - 1)]; }
    // Takes a number in the sorted order made by atclass(), not the caller's order; the two must
    // not be mixed.
    Vec3 sorted_pos(std::int64_t k) const { return atom3(work_, k); }

    void inertax(Vec3& linear_axis, double& moment, Vec3& plane_normal, double& second_moment) const;
    void linear(const Vec3& axis, SymFindResult& result);
    double largest_offset(const Vec3& axis) const;
    void atclass();
    int grpadd(const Mat3& g);
    bool axtest(const Vec3& a, const Vec3& v, const Vec3& w, double theta0, double delta, int n, bool reflect,
                std::int64_t slot, std::int64_t atom, int code);
    bool pltest(const Vec3& n, std::int64_t slot, std::int64_t atom);
    Step after_axis(const Mat3& g, int code);
    int axsearch();
    int plsearch();
    int opclass(SymFindResult& result);
    int oporder(const Mat3& m);

    // A view of the caller's coordinates: linear() and the final turn into the standard frame
    // write through it.
    std::span<double> xyz_;
    std::int64_t natoms_;
    std::int64_t maxops_;
    double tau_;
    // Tolerance for comparing matrices, traces and eigenvalues; tau_ is the one for positions.
    double tau_op_;
    std::vector<std::string> labels_;

    // Has a fixed size from construction on, so references returned by op() stay valid while
    // operations are appended.
    std::vector<Mat3> ops_;
    // Length of the list including a trial extension.
    std::int64_t nops_ = 1;
    // Length of the accepted group at the front of ops_; grpadd() builds cosets of exactly these
    // entries.
    std::int64_t nc_ = 1;

    // Sorted copy of the centres and their classes.
    std::vector<double> work_;
    std::vector<double> radius_;        // per sorted centre
    std::vector<std::string> sorted_labels_;
    // Class number handed to findatom, so that an image is matched against centres of the same
    // class.
    std::vector<std::int64_t> atom_class_; // per sorted centre
    std::vector<std::int64_t> class_size_;
    std::vector<std::int64_t> class_start_;
    std::int64_t nclass_ = 0;
    // Sorted number from centatom; axsearch() passes over this centre because a centre at the
    // origin fixes no axis direction.
    std::int64_t centre_ = 0;
    // Scratch flags per sorted centre, cleared for each tested operation; run() must size them
    // before the searches start.
    std::vector<char> marks_;

    // Element list of the axis and plane searches.
    std::vector<Vec3> elem_dir_;
    // Positive n for an n-fold rotation axis, -n for a rotation-reflection axis of order n, -1 for
    // a plane, 0 for the direction forced by a centre alone in its class.
    std::vector<int> elem_code_;
    std::int64_t nelem_ = 0;
    // Counts the axes that made the group larger, not all that passed their test.
    int generator_axes_ = 0;
    int first_generator_code_ = 0;

    // Filled by opclass() when the group is identified and read by the final turn in run().
    FrameElements frame_elements_;
};

// Every centre counts with weight one. The tensor holds sums of products of coordinates; its value
// q along a unit vector is the summed squared extent in that direction, and trace - q the summed
// squared distance from that axis. Smallest trace - q gives the candidate line, smallest q the
// candidate plane normal. Two centres at z = +1 and -1 give trace 2 and q = 2 along z, hence
// moment 0 about z, and q = 0 across it.
void Search::inertax(Vec3& linear_axis, double& moment, Vec3& plane_normal, double& second_moment) const
{
    std::array<double, 6> t{};
    for (std::int64_t k = 1; k <= natoms_; ++k) {
        const Vec3 r = atom3(xyz_, k);
        t[0] += r[0] * r[0];
        t[1] += r[1] * r[0];
        t[2] += r[1] * r[1];
        t[3] += r[2] * r[0];
        t[4] += r[2] * r[1];
        t[5] += r[2] * r[2];
    }
    // jacdiag works on t in place, so the original is kept for recomputing the moments below.
    const std::array<double, 6> tensor = t;
    Mat3 v = unit_mat3;
    // Its status does not matter: the moments are recomputed from the tensor.
    (void)jacdiag(t, v, 3, 1.0e-10);
    const double trace = tensor[0] + tensor[2] + tensor[5];
    const Mat3 full = {tensor[0], tensor[1], tensor[3], tensor[1], tensor[2], tensor[4], tensor[3], tensor[4], tensor[5]};
    std::array<Vec3, 3> vecs{};
    std::array<double, 3> q{};
    std::array<double, 3> inertia{};
    for (int k = 0; k < 3; ++k) {
        const auto uk = static_cast<std::size_t>(k);
        vecs[uk] = {v[uk * 3], v[uk * 3 + 1], v[uk * 3 + 2]};
        // Computed from the untouched tensor, so q belongs to the vector actually returned even if
        // the diagonalisation stopped early.
        q[uk] = dot(vecs[uk], apply3(full, vecs[uk]));
        inertia[uk] = trace - q[uk];
    }
    std::size_t lin = inertia[1] < inertia[0] ? 1 : 0;
    if (inertia[2] < inertia[lin])
        lin = 2;
    std::size_t pla = q[1] < q[0] ? 1 : 0;
    if (q[2] < q[pla])
        pla = 2;
    linear_axis = vecs[lin];
    moment = inertia[lin];
    plane_normal = vecs[pla];
    second_moment = q[pla];
}

// The largest distance of a single centre from the line through the origin along axis, which must
// be a unit vector.
double Search::largest_offset(const Vec3& axis) const
{
    double largest = 0.0;
    for (std::int64_t k = 1; k <= natoms_; ++k) {
        const Vec3 r = atom3(xyz_, k);
        const double along = dot(axis, r);
        const Vec3 off{r[0] - along * axis[0], r[1] - along * axis[1], r[2] - along * axis[2]};
        largest = std::max(largest, std::sqrt(dot(off, off)));
    }
    return largest;
}

// Handles centres on one line: turns them so that the line becomes z, then decides between the two
// linear groups by the two ends. The turn happens whatever orient says. The infinite groups are
// represented by finite subgroups whose operations are diagonal, eight for a centric molecule and
// four otherwise. This path skips classification, so axes, types and inverse are not filled here.
void Search::linear(const Vec3& axis, SymFindResult& result)
{
    Vec3 b{};
    Vec3 c{};
    if (perpframe(axis, b, c) != 0)
        b = {1.0, 0.0, 0.0};
    // Recomputed after the fallback for b, so that b, c and axis form a right-handed frame in
    // either case.
    c = cross(axis, b);
    ToFrame(xyz_, natoms_, b, c, axis);
    result.rotation = rows3(b, c, axis);

    // Every centre off the middle needs a partner of its label mirrored
    // through the middle. Both sides are checked, so that the answer does
    // not depend on which end the caller's centre leans to.
    bool centric = true;
    for (std::int64_t i = 1; i <= natoms_ && centric; ++i) {
        // Valid as the position along the line because ToFrame has already turned the coordinates.
        const double zi = atom3(xyz_, i)[2];
        if (std::fabs(zi) <= tau_)
            continue;
        bool partner = false;
        for (std::int64_t j = 1; j <= natoms_ && !partner; ++j) {
            const double zj = atom3(xyz_, j)[2];
            partner = (zi > 0.0 ? zj < -tau_ : zj > tau_) && labels_[static_cast<std::size_t>(j - 1)] ==
                                                                      labels_[static_cast<std::size_t>(i - 1)] &&
                      std::fabs(zi + zj) < tau_;
        }
        centric = partner;
    }
    auto diag = [](double x, double y, double z) { return Mat3{x, 0.0, 0.0, 0.0, y, 0.0, 0.0, 0.0, z}; };
    if (centric) {
        // A single centre reaches this branch too, being its own mirror image at the origin; it
        // gets the atom's group name but the same eight operations.
        result.group = natoms_ == 1 ? "ih  " : "d*h ";
        result.ops = {unit_mat3,          diag(-1.0, 1.0, 1.0),  diag(1.0, -1.0, 1.0),  diag(1.0, 1.0, -1.0),
                      diag(1.0, -1.0, -1.0), diag(-1.0, 1.0, -1.0), diag(-1.0, -1.0, 1.0), diag(-1.0, -1.0, -1.0)};
    } else {
        result.group = "c*v ";
        result.ops = {unit_mat3, diag(-1.0, 1.0, 1.0), diag(1.0, -1.0, 1.0), diag(-1.0, -1.0, 1.0)};
    }
    result.nops = static_cast<std::int64_t>(result.ops.size());
    for (std::int64_t k = 1; k <= natoms_; ++k) {
        // Removes the remaining offsets from the line, so that the centres lie exactly on z and
        // the diagonal operations above hold without error in x and y.
        xyz_[static_cast<std::size_t>(3 * (k - 1))] = 0.0;
        xyz_[static_cast<std::size_t>(3 * (k - 1) + 1)] = 0.0;
    }
    result.status = 0;
}

// Sorts a copy of the centres by label, then by distance from the origin, and cuts the sorted list
// into classes. An operation about the origin keeps both label and distance, so the searches need
// to pair centres within one class alone. Coordinates, radii and labels are swapped together; the
// caller's order in xyz_ and labels_ stays as it was.
void Search::atclass()
{
    const auto n = static_cast<std::size_t>(natoms_);
    work_.assign(xyz_.begin(), xyz_.begin() + static_cast<std::ptrdiff_t>(3 * n));
    radius_.resize(n);
    (void)AtRadii(work_, natoms_, radius_);
    sorted_labels_ = labels_;
    const double half = tau_ / 2.0;
    for (std::size_t pass = 1; pass < n; ++pass)
        for (std::size_t j = 1; j < n - pass + 1; ++j) {
            // Radii closer than half the tolerance count as equal and are left in their order, so
            // rounding noise does not shuffle equivalent centres.
            const bool swap = sorted_labels_[j - 1] > sorted_labels_[j] ||
                              (sorted_labels_[j - 1] == sorted_labels_[j] && radius_[j - 1] > radius_[j] + half);
            if (!swap)
                continue;
            for (std::size_t c = 0; c < 3; ++c)
                std::swap(work_[3 * (j - 1) + c], work_[3 * j + c]);
            std::swap(radius_[j - 1], radius_[j]);
            std::swap(sorted_labels_[j - 1], sorted_labels_[j]);
        }
    atom_class_.assign(n, 0);
    class_size_.clear();
    class_start_.clear();
    for (std::size_t j = 0; j < n; ++j) {
        // The comparison is with the preceding centre, not with the first of the class. With tau_
        // = 0.01, sorted radii 2.000, 2.004 and 2.008 form one class although the ends differ by
        // more than half the tolerance.
        const bool fresh = j == 0 || sorted_labels_[j] != sorted_labels_[j - 1] || radius_[j] >= radius_[j - 1] + half;
        if (fresh) {
            class_size_.push_back(0);
            class_start_.push_back(static_cast<std::int64_t>(j) + 1);
        }
        ++class_size_.back();
        atom_class_[j] = static_cast<std::int64_t>(class_size_.size());
    }
    nclass_ = static_cast<std::int64_t>(class_size_.size());
}

// Adds g to the closed group of the first nc_ operations and closes the list
// again, coset by coset. Returns 1 (with a warning) when the list would pass
// its capacity; the caller then restores nops_ := nc_.
int Search::grpadd(const Mat3& g)
{
    // Drops whatever an earlier trial left behind the accepted group.
    nops_ = nc_;
    // An operation already in the group adds nothing; success with nops_ == nc_ tells the caller
    // that the group did not grow.
    for (std::int64_t l = 1; l <= nc_; ++l)
        if (matdist3(g, op(l)) < tau_op_)
            return 0;
    std::vector<std::int64_t> representatives;
    auto add_coset = [&](const Mat3& rep) {
        const std::int64_t first = nops_ + 1;
        // op(1) is the unit matrix, so the first entry of the new coset is rep itself, which is
        // why its index serves as the representative.
        for (std::int64_t i = 1; i <= nc_; ++i) {
            ++nops_;
            // Checked before the write: on overflow nops_ is maxops_ + 1 but nothing is stored
            // past the end of ops_.
            if (nops_ > maxops_) {
                warnmsg(symmetry_warning, "  Number of operations found greater than maximum", maxops_, 0);
                return false;
            }
            ops_[static_cast<std::size_t>(nops_ - 1)] = matmul3(rep, op(i));
        }
        representatives.push_back(first);
        return true;
    };
    if (!add_coset(g))
        return 1;
    bool grown = true;
    // The list is a union of cosets rep * H, H being the accepted group. If x * rep is in it, so
    // is x * rep * h for each h in H, so products with the representatives suffice to prove
    // closure. Starting from the unit matrix and a four-fold rotation, the passes add its square,
    // then its cube, and the next pass finds nothing new: four operations.
    while (grown) {
        grown = false;
        for (std::int64_t x = 1; x <= nops_ && !grown; ++x)
            for (std::size_t m = 0; m < representatives.size() && !grown; ++m) {
                const Mat3 h = matmul3(op(x), op(representatives[m]));
                bool known = false;
                for (std::int64_t l = 1; l <= nops_ && !known; ++l)
                    known = matdist3(h, op(l)) < tau_op_;
                if (!known) {
                    if (!add_coset(h))
                        return 1;
                    grown = true;
                }
            }
    }
    return 0;
}

// Turns the centres by theta0 + m * delta for m = 1 to n - 1 and asks for a partner of the same
// class at each image. A proper n-fold axis uses theta0 = 0 and delta = 2 pi / n. A
// rotation-reflection axis of order 2k uses theta0 = -pi / k, delta = 2 pi / k and k + 1 for n,
// which gives the odd multiples of pi / k: 60, 180 and 300 degrees for k = 3. A pass stores the
// element at slot, but the caller must advance nelem_.
bool Search::axtest(const Vec3& a, const Vec3& v, const Vec3& w, double theta0, double delta, int n, bool reflect,
                    std::int64_t slot, std::int64_t atom, int code)
{
    for (int m = 1; m < n; ++m) {
        const double theta = theta0 + m * delta;
        std::fill(marks_.begin(), marks_.end(), 0);
        // The pair that proposed the axis was used to construct it, so its first centre is not
        // turned again.
        if (atom > 0)
            marks_[static_cast<std::size_t>(atom - 1)] = 1;
        for (std::int64_t p = 1; p <= natoms_; ++p) {
            if (marks_[static_cast<std::size_t>(p - 1)])
                continue;
            const Vec3 r = sorted_pos(p);
            const Vec3 image = reflect ? ImgRotRef(r, a, v, w, theta) : ImgRot(r, a, v, w, theta);
            const std::int64_t q = findatom(work_, atom_class_, atom_class_[static_cast<std::size_t>(p - 1)], image, tau_);
            if (q == 0)
                return false;
            marks_[static_cast<std::size_t>(p - 1)] = 1;
            // The centre hit counts as matched at this angle and is not turned itself.
            marks_[static_cast<std::size_t>(q - 1)] = 1;
        }
    }
    // An axis has no sign, so a and -a are the same element. The same direction with another code
    // is kept as a separate element.
    for (std::int64_t l = 1; l < slot; ++l)
        if (elem_code_[static_cast<std::size_t>(l - 1)] == code &&
            std::fabs(std::fabs(dot(a, elem_dir_[static_cast<std::size_t>(l - 1)])) - 1.0) < tau_)
            return false;
    elem_dir_[static_cast<std::size_t>(slot - 1)] = a;
    elem_code_[static_cast<std::size_t>(slot - 1)] = code;
    return true;
}

// Tests the mirror plane through the origin with unit normal n. A reflection undoes itself, so
// finding q as the image of p settles both. With atom = 0 no centre is exempted. A pass stores the
// normal at slot, and the caller counts it.
bool Search::pltest(const Vec3& n, std::int64_t slot, std::int64_t atom)
{
    std::fill(marks_.begin(), marks_.end(), 0);
    if (atom > 0)
        marks_[static_cast<std::size_t>(atom - 1)] = 1;
    for (std::int64_t p = 1; p <= natoms_; ++p) {
        if (marks_[static_cast<std::size_t>(p - 1)])
            continue;
        const Vec3 image = ImgRef(sorted_pos(p), {0.0, 0.0, 0.0}, n);
        const std::int64_t q = findatom(work_, atom_class_, atom_class_[static_cast<std::size_t>(p - 1)], image, tau_);
        if (q == 0)
            return false;
        marks_[static_cast<std::size_t>(p - 1)] = 1;
        marks_[static_cast<std::size_t>(q - 1)] = 1;
    }
    // Codes are not compared here: plsearch() refills the list from slot 1, so the entries below
    // slot are planes.
    for (std::int64_t l = 1; l < slot; ++l)
        if (std::fabs(std::fabs(dot(n, elem_dir_[static_cast<std::size_t>(l - 1)])) - 1.0) < tau_)
            return false;
    elem_dir_[static_cast<std::size_t>(slot - 1)] = n;
    elem_code_[static_cast<std::size_t>(slot - 1)] = -1;
    return true;
}

// Adds the generator of a new axis element (just stored at nelem_) and
// decides whether the axis search has found enough.
Step Search::after_axis(const Mat3& g, int code)
{
    // The operation list would overflow: the trial operations and the element are both dropped,
    // and the search goes on with the old group.
    if (grpadd(g) != 0) {
        nops_ = nc_;
        --nelem_;
        return Step::go_on;
    }
    if (nops_ > nc_) {
        nc_ = nops_;
        ++generator_axes_;
        // Rotations and rotation-reflections of equal order count alike, so a 4 may be either
        // kind.
        const int order = std::abs(code);
        if (generator_axes_ == 1)
            first_generator_code_ = order;
        if (generator_axes_ == 2) {
            const int hi = std::max(order, first_generator_code_);
            const int lo = std::min(order, first_generator_code_);
            // On different axes these orders occur together in cubic or icosahedral groups: 4 with
            // 3 in T_d or O, 5 with 3 in I, 6 with 4 in O_h, 10 with 6 in I_h, the higher even
            // orders being rotation-reflections there. Two generators then suffice.
            if ((hi == 4 && lo == 3) || (hi == 5 && lo == 3) || (hi == 6 && lo == 4) || (hi == 10 && lo == 6))
                return Step::stop;
        }
        // Three generating axes close most groups, but a T or T_h found
        // from two two-fold and one three-fold axis can still be part of
        // O, I or I_h (C60 whose atoms come in some orders): for those the
        // search goes on through the remaining pairs of atoms.
        if (generator_axes_ >= 3 && nops_ != 12 && nops_ != 24)
            return Step::stop;
    }
    if (nops_ >= maxops_)
        return Step::stop;
    return Step::go_on;
}

// Proposes axes from pairs within a class: the line through the midpoint of a pair for two-fold
// axes, and the axes of regular polygons having the pair as an edge for higher orders. Accepted
// axes enlarge the group through after_axis(). Returns 0 when done or when the list is full, -1
// when two centres of one class coincide.
int Search::axsearch()
{
    nelem_ = 0;
    bool has_forced = false;
    Vec3 forced{};
    // A centre alone in its class lies on every rotation axis.
    for (std::int64_t cls = 1; cls <= nclass_; ++cls) {
        if (class_size_[static_cast<std::size_t>(cls - 1)] != 1)
            continue;
        const std::int64_t atom = class_start_[static_cast<std::size_t>(cls - 1)];
        const double r = radius_[static_cast<std::size_t>(atom - 1)];
        if (atom == centre_ || r < 0.001)
            continue;
        const Vec3 u = scaled(sorted_pos(atom), 1.0 / r);
        if (!has_forced) {
            if (nelem_ + 1 > maxops_)
                return 0;
            elem_dir_[0] = u;
            // Code 0 matches no code passed to axtest(), so this entry does not make a real axis
            // along the same line look like a duplicate.
            elem_code_[0] = 0;
            nelem_ = 1;
            forced = u;
            has_forced = true;
        } else if (std::fabs(std::fabs(dot(u, forced)) - 1.0) >= tau_) {
            // Two single centres in different directions cannot both lie on one axis, so no
            // rotation axis exists.
            return 0;
        }
    }
    // Lets through all directions until a single centre has fixed one, then just that line in
    // either sense.
    auto allowed = [&](const Vec3& a) { return !has_forced || std::fabs(std::fabs(dot(a, forced)) - 1.0) < tau_; };

    for (std::int64_t cls = 1; cls <= nclass_; ++cls) {
        const std::int64_t size = class_size_[static_cast<std::size_t>(cls - 1)];
        if (size < 2)
            continue;
        const std::int64_t start = class_start_[static_cast<std::size_t>(cls - 1)];
        for (std::int64_t i = start; i < start + size; ++i)
            for (std::int64_t j = i + 1; j < start + size; ++j) {
                const Vec3 ri = sorted_pos(i);
                const Vec3 rj = sorted_pos(j);
                // Points from the midpoint of the pair back to the origin, which fixes the signs
                // in the polygon construction below.
                Vec3 m{-(ri[0] + rj[0]) / 2.0, -(ri[1] + rj[1]) / 2.0, -(ri[2] + rj[2]) / 2.0};
                const double mu = length(m);
                if (mu >= 0.001)
                    m = scaled(m, 1.0 / mu);
                const Vec3 d{rj[0] - ri[0], rj[1] - ri[1], rj[2] - ri[2]};
                const double delta = length(d);
                if (delta < 0.001)
                    return -1;
                const Vec3 c = cross(m, scaled(d, 1.0 / delta));
                const double clen = length(c);
                // Reached when the midpoint lies at the origin: m is then left short, and pair and
                // origin define no plane from which to build an axis.
                if (clen < 0.001)
                    continue;
                const Vec3 chat = scaled(c, 1.0 / clen);

                if (allowed(m)) {
                    if (nelem_ + 1 > maxops_)
                        return 0;
                    Vec3 v{};
                    Vec3 w{};
                    (void)perpframe(m, v, w);
                    const std::int64_t slot = nelem_ + 1;
                    if (axtest(m, v, w, 0.0, pi, 2, false, slot, i, 2)) {
                        nelem_ = slot;
                        // A rotation-reflection of order four squares to the two-fold rotation
                        // just found, so it is tried on the same axis. It overwrites the same slot
                        // with code -4.
                        const bool s4 = axtest(m, v, w, -pi / 2.0, pi, 3, true, slot, i, -4);
                        // The stronger element is the better generator: its powers include the
                        // plain rotation.
                        const Mat3 g = s4 ? RotOp(m, v, w, pi / 2.0, -1.0) : RotOp(m, v, w, pi, 1.0);
                        if (after_axis(g, s4 ? -4 : 2) == Step::stop)
                            return 0;
                    }
                }

                // An axis of order three or more moves a centre off it through at least three
                // positions, so a class of two cannot supply such a pair.
                if (size <= 2)
                    continue;
                const double ri_len = radius_[static_cast<std::size_t>(i - 1)];
                const double rj_len = radius_[static_cast<std::size_t>(j - 1)];
                // Rounding can put the ratio a hair above 1 for centres on
                // opposite sides of the origin; asin would then give NaN.
                const double ratio = std::clamp(delta / (ri_len + rj_len), -1.0, 1.0);
                // asin(ratio) is half the angle that the pair subtends at the origin. A turn by 2
                // pi / k must be at least that whole angle, which bounds k. Neighbours in a
                // tetrahedron subtend 109.47 degrees: 180 / 54.74 = 3.29 rounds to 3. Orders above
                // 10 are not tried.
                const long nmax = std::min(std::lround(pi / std::asin(ratio)), 10L);
                for (long k = 3; k <= nmax; ++k) {
                    const double dk = static_cast<double>(k);
                    // Distance from the midpoint of an edge of length delta to the centre of a
                    // regular k-sided polygon. That centre is the foot of the perpendicular from
                    // the midpoint to the axis, and t is the part of the step to it that points
                    // towards the origin.
                    const double rho = delta / (2.0 * std::tan(pi / dk));
                    const double t = rho * rho / mu;
                    // rho > mu means the polygon's centre would be further from the midpoint than
                    // the origin is, so no axis through the origin fits. The small margin keeps
                    // the limiting case rho = mu, where rounding may make the difference negative.
                    if (rho * rho - t * t < -1.0e-6)
                        continue;
                    const double h = t - mu;
                    const double q = std::sqrt(std::max(0.0, rho * rho - t * t));
                    // The polygon may lean to either side of the plane through the pair and the
                    // origin, which gives two candidate axes.
                    for (const double sign : {-1.0, 1.0}) {
                        Vec3 a{h * m[0] + sign * q * chat[0], h * m[1] + sign * q * chat[1], h * m[2] + sign * q * chat[2]};
                        int unit_status = 0;
                        (void)unitvec(a, unit_status);
                        // For a ring centred on the origin the polygon's centre is the origin and
                        // a vanishes; the axis is then the normal chat. In a hexagon of radius 2,
                        // delta = 2 and mu = 1.732, so k = 6 gives rho = t = 1.732 and h = q = 0.
                        if (unit_status != 0)
                            a = chat;
                        if (!allowed(a))
                            continue;
                        if (nelem_ + 1 > maxops_)
                            return 0;
                        Vec3 v{};
                        Vec3 w{};
                        (void)perpframe(a, v, w);
                        const std::int64_t slot = nelem_ + 1;
                        const int ik = static_cast<int>(k);
                        if (!axtest(a, v, w, 0.0, 2.0 * pi / dk, ik, false, slot, i, ik))
                            continue;
                        nelem_ = slot;
                        // Tries the rotation-reflection of order 2k on the axis that passed as
                        // k-fold. Its generator turns by pi / k, and its square is the k-fold
                        // rotation.
                        const bool improper = axtest(a, v, w, -pi / dk, 2.0 * pi / dk, ik + 1, true, slot, i, -2 * ik);
                        const Mat3 g = improper ? RotOp(a, v, w, pi / dk, -1.0) : RotOp(a, v, w, 2.0 * pi / dk, 1.0);
                        if (after_axis(g, improper ? -2 * ik : ik) == Step::stop)
                            return 0;
                    }
                }
            }
    }
    return 0;
}

// Proposes mirror planes as the perpendicular bisectors of pairs within a class. Runs after the
// axis search and reuses the element list from slot 1, overwriting the axes; their operations are
// already in ops_. Stops at three planes or a full operation list.
int Search::plsearch()
{
    std::int64_t nplanes = 0;
    // Adds the plane stored at `slot`; true when the plane search is complete.
    auto add_plane = [&](std::int64_t slot, bool& counted) {
        counted = false;
        // When the group would overflow, the plane is not counted and its slot is used again by
        // the next candidate.
        if (grpadd(reflmat(elem_dir_[static_cast<std::size_t>(slot - 1)])) != 0) {
            nops_ = nc_;
            return false;
        }
        counted = true;
        nplanes = slot;
        if (nops_ > nc_) {
            nc_ = nops_;
            if (nops_ >= maxops_)
                return true;
        }
        // A plane whose reflection was already in the group still counts towards the three.
        return nplanes >= 3;
    };
    for (std::int64_t cls = 1; cls <= nclass_; ++cls) {
        const std::int64_t size = class_size_[static_cast<std::size_t>(cls - 1)];
        if (size == 0) {
            warnmsg(symmetry_warning, "  Problems Identifying Cs Planes", 0, 0);
            return -1;
        }
        if (size == 1)
            continue;
        const std::int64_t start = class_start_[static_cast<std::size_t>(cls - 1)];
        for (std::int64_t i = start; i < start + size; ++i)
            for (std::int64_t j = i + 1; j < start + size; ++j) {
                const Vec3 ri = sorted_pos(i);
                const Vec3 rj = sorted_pos(j);
                Vec3 n{rj[0] - ri[0], rj[1] - ri[1], rj[2] - ri[2]};
                const double len = length(n);
                if (len < 0.001)
                    continue;
                // Both centres are equally far from the origin within the class tolerance, so the
                // plane halfway between them passes through the origin.
                n = scaled(n, 1.0 / len);
                const std::int64_t slot = nplanes + 1;
                if (slot > maxops_)
                    return 0;
                if (!pltest(n, slot, i))
                    continue;
                bool counted = false;
                if (add_plane(slot, counted))
                    return 0;
                if (!counted || nplanes != 2)
                    continue;
                // Two planes fix the third candidate: the plane perpendicular
                // to both. No centre is known to lie on it, so none is
                // exempted from its test.
                Vec3 third = cross(elem_dir_[0], elem_dir_[1]);
                const double third_len = length(third);
                if (third_len < 0.001) {
                    // Parallel normals are one plane; the count goes back so that slot 2 is
                    // refilled.
                    nplanes = 1;
                    continue;
                }
                third = scaled(third, 1.0 / third_len);
                if (slot + 1 > maxops_)
                    return 0;
                if (pltest(third, slot + 1, 0) && add_plane(slot + 1, counted))
                    return 0;
            }
    }
    return 0;
}

// Multiplies m into a running product until every element agrees with the unit matrix within
// tau_op_. The unit matrix has order 1. The value 100 means that no lower power matched, and
// opclass() treats it as failure.
int Search::oporder(const Mat3& m)
{
    Mat3 p = m;
    int n = 1;
    for (;;) {
        bool identity = true;
        for (int k = 0; k < 9; ++k)
            if (std::fabs(p[static_cast<std::size_t>(k)] - unit_mat3[static_cast<std::size_t>(k)]) > tau_op_)
                identity = false;
        if (identity)
            return n;
        p = matmul3(p, m);
        ++n;
        if (n >= 100) {
            warnmsg(symmetry_warning, "  Potential Problems with C3 axes", 0, 0);
            return 100;
        }
    }
}

// Gives each operation a signed type and an axis: 1 for the unit matrix, n for a rotation, -1 for
// a mirror plane, -2 for the inversion and -n for other rotation-reflections. It then passes the
// highest orders to groupid. It needs result.inverse, because an operation and its inverse share
// type and axis and are handled together.
int Search::opclass(SymFindResult& result)
{
    result.types.assign(static_cast<std::size_t>(nops_), 0);
    result.axes.assign(static_cast<std::size_t>(nops_), Vec3{0.0, 0.0, 0.0});
    int column = 0;
    int best_proper = 0;
    std::int64_t best_proper_op = 0;
    int best_improper = 0;
    std::int64_t best_improper_op = 0;
    for (std::int64_t k = 1; k <= nops_; ++k) {
        const std::int64_t inv = result.inverse[static_cast<std::size_t>(k - 1)];
        if (inv > k)
            continue;
        const Mat3& m = op(k);
        // The symmetric part of a turn by theta has eigenvalue +1 (proper) or -1 (improper) along
        // the axis and cos(theta) twice across it. It is the same for the inverse, and its trace
        // identifies the common orders without multiplying.
        std::array<double, 6> sym = {m[0], (m[1] + m[3]) / 2.0, m[4], (m[2] + m[6]) / 2.0, (m[5] + m[7]) / 2.0, m[8]};
        Mat3 v = unit_mat3;
        const int status = jacdiag(sym, v, 3, 1.0e-14);
        if (status != 0)
            return status;
        const std::array<double, 3> eig = {sym[0], sym[2], sym[5]};
        const double tr = eig[0] + eig[1] + eig[2];
        const bool proper = det3(m) > 0.0;
        int type = 0;
        if (std::fabs(tr - 3.0) < tau_op_) {
            type = 1;
        } else if (std::fabs(tr + 3.0) < tau_op_) {
            type = -2;
        } else if (std::fabs(tr - 1.0) < tau_op_) {
            // Trace 1 is 1 + 2 cos(90) for a four-fold rotation, but -1 + 2 cos(0) for a mirror
            // plane; the determinant tells them apart. Trace -1 splits in the same way into
            // two-fold and order-four improper.
            type = proper ? 4 : -1;
        } else if (std::fabs(tr + 1.0) < tau_op_) {
            type = proper ? 2 : -4;
        } else if (proper) {
            type = oporder(m);
        } else {
            // S_n with odd n has order 2n; minus it has the same order.
            int n = oporder(m);
            if (n != 100) {
                Mat3 minus = m;
                for (double& x : minus)
                    x = -x;
                // S_3 has order 6 and so has minus S_3, a turn by 300 degrees: 6 / 2 is odd, so n
                // becomes 3. Minus S_6 is a turn by 240 degrees of order 3, so 6 stays. S_8 and
                // its negative both have order 8, but 8 / 2 is even, so 8 stays.
                if (oporder(minus) == n && (n / 2) % 2 == 1)
                    n /= 2;
            }
            type = n == 100 ? 100 : -n;
        }
        if (type == 100) {
            // Not a finite rotation within the tolerance: give up on the
            // group and let the identification call it c1.
            nops_ = 1;
            result.types.assign(1, 1);
            result.axes.assign(1, Vec3{1.0, 0.0, 0.0});
            result.inverse.assign(1, 1);
            best_proper = 0;
            best_proper_op = 0;
            best_improper = 0;
            best_improper_op = 0;
            break;
        }
        const double target = proper ? 1.0 : -1.0;
        for (int c = 0; c < 3; ++c)
            if (std::fabs(eig[static_cast<std::size_t>(c)] - target) < tau_op_) {
                column = c;
                break;
            }
        const auto uc = static_cast<std::size_t>(column);
        const Vec3 direction{v[uc * 3], v[uc * 3 + 1], v[uc * 3 + 2]};
        for (const std::int64_t slot : {k, inv}) {
            result.types[static_cast<std::size_t>(slot - 1)] = type;
            result.axes[static_cast<std::size_t>(slot - 1)] = direction;
        }
        // The strict comparison keeps the first operation of the highest order.
        if (type >= 2 && type > best_proper) {
            best_proper = type;
            best_proper_op = k;
        }
        if (type < -1 && type < best_improper) {
            best_improper = type;
            best_improper_op = k;
        }
    }
    best_improper = -best_improper;
    if (best_improper == 2) {
        // Only the inversion: a two-fold axis stands in for it.
        best_improper_op = 0;
        for (std::int64_t k = 1; k <= nops_; ++k)
            if (result.types[static_cast<std::size_t>(k - 1)] == 2)
                best_improper_op = k;
    }
    FrameElements elements;
    std::string name = "????";
    const int status = groupid(result.axes, result.types, nops_, best_proper, best_proper_op, best_improper,
                               best_improper_op, elements, tau_op_, name);
    result.group = name;
    if (status != 0)
        return status;
    frame_elements_ = elements;
    return 0;
}

// Runs the stages in order: linear test, molecular plane, inversion, axes, planes, inverse table,
// classification, standard frame. Each relies on what the earlier ones left in the members. Any
// nonzero status ends the search with the unit operation alone.
SymFindResult Search::run(bool orient)
{
    SymFindResult result;
    ops_[0] = unit_mat3;
    nops_ = 1;
    nc_ = 1;
    // A failed search leaves a list that need not be a group; the caller
    // gets the identity alone with the status.
    auto finish = [&](int status) {
        result.status = status;
        result.nops = status == 0 ? nops_ : 1;
        result.ops.assign(ops_.begin(), ops_.begin() + result.nops);
        if (status != 0) {
            result.axes.clear();
            result.types.assign(1, 1);
            result.inverse.assign(1, 1);
        }
        return result;
    };
    if (natoms_ < 1 || maxops_ < 1)
        return finish(-1);

    Vec3 axis{};
    Vec3 normal{};
    double moment = 0.0;
    double second_moment = 0.0;
    inertax(axis, moment, normal, second_moment);
    // The moment sums squared distances from the axis: below the threshold
    // it lets an atom sit the square root of it off the line, and the
    // linear frame would then move that atom onto the axis. Each atom's own
    // distance decides instead.
    if (tau_ > moment && tau_ > largest_offset(axis)) {
        linear(axis, result);
        return result;
    }
    // A plane that holds all centres exchanges no pair, so plsearch() could not propose it from
    // one; it is recognised here by the vanishing extent along its normal.
    if (tau_ > second_moment) {
        if (grpadd(reflmat(normal)) != 0)
            return finish(1);
        // Accepts the enlarged group, which later calls of grpadd() then extend.
        nc_ = std::max(nc_, nops_);
    }
    atclass();
    centre_ = centatom(radius_);
    marks_.assign(static_cast<std::size_t>(natoms_), 0);

    // The inversion has no axis or plane to be proposed by, so it is tested directly: each centre
    // needs one of its label at minus its position, and a centre at the origin is its own partner.
    bool centric = true;
    for (std::int64_t i = 1; i <= natoms_ && centric; ++i) {
        const Vec3 ri = atom3(xyz_, i);
        bool partner = false;
        for (std::int64_t j = 1; j <= natoms_ && !partner; ++j) {
            const Vec3 rj = atom3(xyz_, j);
            partner = labels_[static_cast<std::size_t>(i - 1)] == labels_[static_cast<std::size_t>(j - 1)] &&
                      std::fabs(ri[0] + rj[0]) < tau_ && std::fabs(ri[1] + rj[1]) < tau_ &&
                      std::fabs(ri[2] + rj[2]) < tau_;
        }
        centric = partner;
    }
    if (centric) {
        Mat3 inversion = unit_mat3;
        for (double& x : inversion)
            x = -x;
        if (grpadd(inversion) != 0)
            return finish(1);
        nc_ = std::max(nc_, nops_);
    }
    if (const int status = axsearch(); status != 0)
        return finish(status);
    if (const int status = plsearch(); status != 0)
        return finish(status);

    // Built after the last operation has been added, since opclass() pairs operations through it.
    result.inverse.assign(static_cast<std::size_t>(nops_), 0);
    if (const int status = InvTab(std::span<const Mat3>(ops_).first(static_cast<std::size_t>(nops_)), nops_, tau_op_,
                                  result.inverse);
        status != 0)
        return finish(status);
    if (const int status = opclass(result); status != 0)
        return finish(status);
    // Called for its effect on result: stdframe needs the operations there. The success path below
    // returns result itself, as a second finish(0) would copy ops_ over result.ops again.
    finish(0);
    // A lone unit operation has no element to align with an axis, so the centres stay as they are.
    if (orient && result.nops > 1) {
        Mat3 rotation = unit_mat3;
        const int status = stdframe(result.ops, result.axes, xyz_, result.nops, natoms_, frame_elements_, rotation);
        result.rotation = rotation;
        if (status != 0)
            return finish(status);
    }
    return result;
}

} // namespace

// Searches the point group of centres that must already be centred on the origin. xyz may be
// changed in place: by the turn into the standard frame when orient is set, and for linear
// molecules regardless of it. Too few coordinates are reported through fatalerr; a failed search
// comes back as a nonzero status with the unit operation alone.
SymFindResult SymFind(std::span<double> xyz, std::span<const std::string> labels, std::int64_t maxops, double tau,
                      bool orient)
{
    if (static_cast<std::int64_t>(xyz.size()) < 3 * static_cast<std::int64_t>(labels.size()))
        fatalerr(1, "SymFind", "fewer positions than labels", static_cast<std::int64_t>(xyz.size()) / 3,
                 static_cast<std::int64_t>(labels.size()));
    Search search(xyz, labels, maxops, tau);
    return search.run(orient);
}

} // namespace zam
